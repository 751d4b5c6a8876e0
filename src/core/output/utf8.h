// UTF-8 as the reports meet it: texts the core decoded, which are valid,
// and file names as given, which may hold bytes that are not UTF-8 (Python
// reads each such byte as a lone surrogate, U+DC80 to U+DCFF).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace blockalign::output {

// The length of the UTF-8 sequence at the start of `bytes` (1 to 4) and its
// code point, or 0 when it is not one that Python's strict decoder takes
// (a stray or missing continuation byte, an overlong form, a surrogate, a
// code point beyond U+10FFFF).
struct Sequence {
  std::size_t length = 0;
  std::uint32_t code = 0;
};
Sequence sequence_at(std::string_view bytes) noexcept;

// Appends code point `c` in UTF-8.
void put_utf8(std::string& out, std::uint32_t c);

// The characters of the valid UTF-8 `text`, as Python counts them.
inline std::size_t characters(std::string_view text) noexcept {
  std::size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// The byte offset of character `count` of the valid UTF-8 `text` (its size
// when it has no more).
inline std::size_t character_offset(std::string_view text, std::size_t count) noexcept {
  std::size_t at = 0;
  for (; at < text.size(); ++at)
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && count-- == 0) break;
  return at;
}

}  // namespace blockalign::output
