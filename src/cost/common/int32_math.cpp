/*
 * Adds and subtracts 32-bit integers with the compiler's overflow builtins and turns an
 * out-of-range result into a Python OverflowError naming `what`. On failure `*out` already holds
 * the wrapped value, so callers must test the return first.
 */
#include "common/int32_math.h"

namespace cost {

namespace {

bool report_overflow(const char* what) noexcept {
  PyErr_Format(PyExc_OverflowError, "%s leaves the 32-bit integer range", what);
  return false;
}

}  // namespace

bool add_int32(std::int32_t a, std::int32_t b, std::int32_t* out, const char* what) noexcept {
  if (__builtin_add_overflow(a, b, out)) return report_overflow(what);
  return true;
}

bool sub_int32(std::int32_t a, std::int32_t b, std::int32_t* out, const char* what) noexcept {
  if (__builtin_sub_overflow(a, b, out)) return report_overflow(what);
  return true;
}

}  // namespace cost
