#include "core/output/utf8.h"

namespace blockalign::output {

namespace {

constexpr bool continuation(unsigned char c) noexcept { return (c & 0xC0) == 0x80; }

}  // namespace

Sequence sequence_at(std::string_view bytes) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  if (n == 0) return {};
  const unsigned char lead = p[0];
  if (lead < 0x80) return {1, lead};
  if (lead < 0xC2) return {};
  if (lead < 0xE0) {
    if (n < 2 || !continuation(p[1])) return {};
    return {2, (lead & 0x1Fu) << 6 | (p[1] & 0x3Fu)};
  }
  if (lead < 0xF0) {
    // E0 needs A0 and up (no overlong form), ED at most 9F (no surrogate).
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    if (n < 3 || p[1] < low || p[1] > high || !continuation(p[2])) return {};
    return {3, (lead & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu)};
  }
  if (lead < 0xF5) {
    // F0 needs 90 and up, F4 at most 8F (nothing past U+10FFFF).
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    if (n < 4 || p[1] < low || p[1] > high || !continuation(p[2]) || !continuation(p[3])) return {};
    return {4, (lead & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu)};
  }
  return {};
}

void put_utf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | c >> 6));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | c >> 12));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | c >> 18));
    out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace blockalign::output
