// numpy's max of a slice of repetition values, computed natively when that
// gives the very same answer: the function is numpy's own max, the array an
// exact one-dimensional ndarray of native integers and the slice not empty.
#pragma once

#include <cstdint>

#include "host/python.h"

namespace cost {

// max_function(array[start:stop]) as a 32-bit int: 1 when handled (with
// *out set), -1 when handled and failed (exception set, as converting
// numpy's result would raise), 0 when the caller must slice and call
// `max_function` itself.
int native_repetition_max(PyObject* max_function, PyObject* array, std::int32_t start,
                          std::int32_t stop, std::int32_t* out) noexcept;

// array[index] as a C integer when `array` is an exact ndarray of native
// integers and the index is in range; false when the caller must subscript
// the array itself (numpy then gives its own item and its own errors).
bool native_repetition_at(PyObject* array, std::int32_t index, long long* out) noexcept;

}  // namespace cost
