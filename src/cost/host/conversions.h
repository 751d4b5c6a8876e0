// Conversions of host objects to the native numbers the cost works with.
#pragma once

#include <cstdint>

#include "cost_arithmetic/native_numbers.h"
#include "host/python.h"

namespace cost {

// To a 32-bit signed integer: ints (subclasses and bool included) by value,
// anything else through its __int__.  False with the exception set.
bool to_int32(PyObject* obj, std::int32_t* out) noexcept;

// To a single-precision float: to a double first (exact floats directly,
// anything else through PyFloat_AsDouble), then rounded once.
bool to_single(PyObject* obj, float* out) noexcept;

}  // namespace cost
