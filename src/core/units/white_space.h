// White space as Python's str.isspace() judges it, on code points: what
// str.split() splits at and what the \s of str patterns match.
#pragma once

#include <cstdint>

namespace blockalign::units {

namespace detail {

struct Latin1Spaces {
  bool items[256];
  constexpr Latin1Spaces() : items() {
    for (unsigned c : {0x09u, 0x0Au, 0x0Bu, 0x0Cu, 0x0Du, 0x1Cu, 0x1Du, 0x1Eu, 0x1Fu, 0x20u,
                       0x85u, 0xA0u})
      items[c] = true;
  }
};
inline constexpr Latin1Spaces kLatin1Spaces{};

}  // namespace detail

constexpr bool is_space(std::uint32_t c) noexcept {
  if (c < 256) return detail::kLatin1Spaces.items[c];
  switch (c) {
    case 0x1680: case 0x2000: case 0x2001: case 0x2002: case 0x2003: case 0x2004: case 0x2005:
    case 0x2006: case 0x2007: case 0x2008: case 0x2009: case 0x200A: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return false;
  }
}

// A table load for the characters of a one-byte string.
constexpr bool is_space(std::uint8_t c) noexcept { return detail::kLatin1Spaces.items[c]; }
constexpr bool is_space(std::uint16_t c) noexcept { return is_space(std::uint32_t{c}); }
constexpr bool is_space(char32_t c) noexcept { return is_space(std::uint32_t{c}); }

}  // namespace blockalign::units
