// Letters and digits as Python's str.isalnum() judges them, on code points:
// what a moved run must hold enough of to be reported as a move.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace blockalign::units {

namespace detail {

struct CodePointRange {
  std::uint32_t first, last;  // last included
};
// In ascending order (letters_and_digits_table.cpp, written by a script).
extern const CodePointRange kLettersAndDigits[];
extern const std::size_t kLettersAndDigitsCount;

}  // namespace detail

bool is_letter_or_digit(std::uint32_t c) noexcept;

// The letters and digits of the UTF-8 `text`.
std::int64_t letters_and_digits(std::string_view text) noexcept;

}  // namespace blockalign::units
