// Native numbers as the cost uses them: the 32-bit range, and rounding to
// single precision, with the checks that keep float results identical
// whatever the compiler flags.
#pragma once

#include <cfloat>
#include <cstdint>
#include <limits>

static_assert(FLT_EVAL_METHOD == 0,
              "single and double steps must be evaluated in their own precision");
#if defined(__FAST_MATH__)
#error "build without fast-math: it changes float results and the process's FPU mode"
#endif

namespace cost {

constexpr bool fits_int32(std::int64_t value) noexcept {
  return value >= INT32_MIN && value <= INT32_MAX;
}

// Rounds a double to single precision, to nearest with ties to even; beyond
// the single range the result is an infinity of the same sign.
inline float narrow_to_single(double value) noexcept {
  // Halfway between the largest single and 2^128: from there on, rounding to
  // nearest gives infinity.  Casting such values is undefined in C++.
  constexpr double kRoundsToInfinity = 340282356779733661637539395458142568448.0;
  if (value >= kRoundsToInfinity) return std::numeric_limits<float>::infinity();
  if (value <= -kRoundsToInfinity) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

}  // namespace cost
