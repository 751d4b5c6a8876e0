// A few of str's methods on valid UTF-8, white space being what
// str.isspace() says: strip(), split() and the \S+ words of a text, as the
// views use them on a text's source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/units/cutting.h"
#include "core/units/white_space.h"

namespace blockalign::units {

// The bytes of white space at the start of `text` (what lstrip() removes).
inline std::size_t leading_space(std::string_view text) noexcept {
  const Utf8 chars(text.data(), text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    std::uint32_t c;
    const std::size_t after = chars.next(at, c);
    if (!is_space(c)) break;
    at = after;
  }
  return at;
}

// The bytes of `text` before its trailing white space (what rstrip() keeps).
inline std::size_t before_trailing_space(std::string_view text) noexcept {
  const Utf8 chars(text.data(), text.size());
  std::size_t end = text.size();
  while (end > 0) {
    std::uint32_t c;
    const std::size_t start = chars.previous(end, c);
    if (!is_space(c)) break;
    end = start;
  }
  return end;
}

// What strip() keeps of `text`: from `lead` bytes in, `core` long.
struct Stripped {
  std::size_t lead = 0;
  std::string_view core;
};
inline Stripped stripped(std::string_view text) noexcept {
  const std::size_t lead = leading_space(text);
  const std::string_view rest = text.substr(lead);
  return {lead, rest.substr(0, before_trailing_space(rest))};
}

// Calls visit(start, end) for each word of `text` (a run of characters that
// are not white space, as split() and \S+ find them), offsets in `text`.
template <class Visit>
void for_each_word(std::string_view text, Visit&& visit) {
  const Utf8 chars(text.data(), text.size());
  std::size_t first, last;
  std::uint32_t widest;
  for (std::size_t from = 0; detail::next_word(chars, from, first, last, widest); from = last)
    visit(first, last);
}

}  // namespace blockalign::units
