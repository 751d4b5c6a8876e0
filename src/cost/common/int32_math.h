// 32-bit signed arithmetic that reports leaving the range instead of
// wrapping (which would be undefined behaviour and a silently wrong cost).
#pragma once

#include <cstdint>

#include "common/python.h"

namespace cost {

// Each returns false with OverflowError set, naming the operation `what`.
bool add_int32(std::int32_t a, std::int32_t b, std::int32_t* out, const char* what) noexcept;
bool sub_int32(std::int32_t a, std::int32_t b, std::int32_t* out, const char* what) noexcept;

}  // namespace cost
