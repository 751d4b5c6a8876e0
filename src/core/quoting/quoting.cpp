#include "core/quoting/quoting.h"

#include <algorithm>
#include <iterator>

#include "core/output/utf8.h"
#include "core/quoting/categories.h"

namespace blockalign::quoting {

namespace {

using detail::CharacterClass;

CharacterClass class_of(std::uint32_t code) noexcept {
  const auto* starts = detail::kClassStarts;
  const auto* end = starts + std::size(detail::kClassStarts);
  const auto* found = std::upper_bound(
      starts, end, code, [](std::uint32_t c, const detail::ClassStart& s) { return c < s.start; });
  return found[-1].found;
}

// A character of a name: a code point of `length` bytes, or a byte that
// is not UTF-8 (length 1), which Python reads as the lone surrogate
// U+DC00 + byte.
struct Character {
  std::uint32_t code = 0;
  std::size_t length = 1;
  bool undecodable = false;
};

Character character_at(std::string_view bytes, std::size_t at) noexcept {
  const output::Sequence found = output::sequence_at(bytes.substr(at));
  if (found.length) return {found.code, found.length, false};
  return {0xDC00u + static_cast<unsigned char>(bytes[at]), 1, true};
}

// git's named escapes; every other escaped byte is written in octal.
const char* named_escape(std::uint32_t code) noexcept {
  switch (code) {
    case '\a': return "\\a";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\v': return "\\v";
    case '\f': return "\\f";
    case '\r': return "\\r";
    case '"': return "\\\"";
    case '\\': return "\\\\";
    default: return nullptr;
  }
}

void octal(std::string& out, unsigned char byte) {
  out.push_back('\\');
  out.push_back(static_cast<char>('0' + (byte >> 6)));
  out.push_back(static_cast<char>('0' + (byte >> 3 & 7)));
  out.push_back(static_cast<char>('0' + (byte & 7)));
}

// Whether `name` is written as it is: every character printable, no
// double quote, no backslash.
bool plain(std::string_view name) noexcept {
  for (std::size_t at = 0; at < name.size();) {
    const Character c = character_at(name, at);
    if (c.undecodable || c.code == '"' || c.code == '\\' ||
        class_of(c.code) != CharacterClass::printable)
      return false;
    at += c.length;
  }
  return true;
}

std::string quote(std::string_view name, bool for_patch) {
  std::string out;
  bool quoted = false;
  for (std::size_t at = 0; at < name.size();) {
    const Character c = character_at(name, at);
    const std::string_view bytes = name.substr(at, c.length);
    at += c.length;
    if (c.undecodable) {
      const auto byte = static_cast<unsigned char>(bytes[0]);
      if (for_patch) {
        octal(out, byte);
      } else {
        constexpr char hex[] = "0123456789abcdef";
        out += "\\x";
        out.push_back(hex[byte >> 4]);
        out.push_back(hex[byte & 15]);
      }
      // An undecodable byte alone leaves a name unquoted where it is shown.
      quoted = quoted || for_patch;
      continue;
    }
    if (const char* named = named_escape(c.code)) {
      out += named;
      quoted = true;
      continue;
    }
    if ((c.code >= 0x20 && c.code < 0x7F) || class_of(c.code) != CharacterClass::escaped) {
      out.append(bytes);
      continue;
    }
    for (char byte : bytes) octal(out, static_cast<unsigned char>(byte));
    quoted = true;
  }
  return quoted ? "\"" + out + "\"" : out;
}

}  // namespace

std::string shown(std::string_view name) {
  return plain(name) ? std::string(name) : quote(name, false);
}

std::string in_header(std::string_view name) {
  std::string text = plain(name) ? std::string(name) : quote(name, true);
  if (name.find(' ') != std::string_view::npos) text.push_back('\t');
  return text;
}

int character_class(std::uint32_t code) noexcept { return static_cast<int>(class_of(code)); }

}  // namespace blockalign::quoting
