#include "core/units/letters_and_digits.h"

#include <algorithm>

#include "core/units/cutting.h"

namespace blockalign::units {

bool is_letter_or_digit(std::uint32_t c) noexcept {
  if (c < 0x80) return (c | 0x20) - 'a' < 26 || c - '0' < 10;
  const detail::CodePointRange* end = detail::kLettersAndDigits + detail::kLettersAndDigitsCount;
  const detail::CodePointRange* found = std::upper_bound(
      detail::kLettersAndDigits, end, c,
      [](std::uint32_t point, const detail::CodePointRange& range) { return point < range.first; });
  return found != detail::kLettersAndDigits && c <= found[-1].last;
}

std::int64_t letters_and_digits(std::string_view text) noexcept {
  const Utf8 reader(text.data(), text.size());
  std::int64_t count = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
      count += (lead | 0x20u) - 'a' < 26 || lead - unsigned{'0'} < 10;
      ++at;
      continue;
    }
    std::uint32_t c;
    at = reader.next(at, c);
    count += is_letter_or_digit(c);
  }
  return count;
}

}  // namespace blockalign::units
