// numpy's max of a slice of repetition values, computed natively when that
// gives the very same answer: the function is numpy's own max and the slice
// an exact ndarray of native integers.
#pragma once

#include <cstdint>

#include "common/python.h"

namespace cost {

// 1 when handled (with *out set), -1 when handled and failed (exception
// set, as converting numpy's result would raise), 0 when the caller must
// call `max_function` itself.
int native_repetition_max(PyObject* max_function, PyObject* slice, std::int32_t* out) noexcept;

}  // namespace cost
