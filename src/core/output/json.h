// JSON text as Python's json.dumps(value, ensure_ascii=False, indent=...)
// writes it: with an indent, each member and item on a line of its own,
// ",\n" between them and ": " after a key; without one, ", " and ": " on
// one line; empty containers as "[]" and "{}".  Strings escape only the
// quote, the backslash and the C0 controls (\n, \r, \t, \b, \f by name,
// the rest as \u00XX); floats are written as repr() writes them, NaN and
// the infinities as NaN, Infinity and -Infinity.
//
// The writer is the one copy of these rules: the reports write to a Sink
// (strings as UTF-8, a byte that is not UTF-8 as the \udcNN escape of the
// lone surrogate Python reads it as), and _blockalign_json writes Python
// values with it into a str (strings from a str's own storage).  `Out`
// takes the text: put(c) and ascii(text) for ASCII, newline(spaces),
// utf8(valid UTF-8 needing no escape) and, for a str's storage,
// characters(chars, count); with kCountsOnly, it only counts the characters
// and is told a string's length at once, counted(length).
#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/output/numbers.h"
#include "core/output/sink.h"
#include "core/output/utf8.h"

namespace blockalign::output::json {

namespace detail {

// The escape of each ASCII character that has one ("" for the others), and
// for every byte the characters its escape adds (0 for those written as
// they are).
struct Escapes {
  char text[128][7];
  unsigned char length[128];
  unsigned char extra[256];
  constexpr Escapes() : text(), length(), extra() {
    constexpr char hex[] = "0123456789abcdef";
    for (unsigned c = 0; c < 0x20; ++c) {
      const char escape[7] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15], 0};
      for (int k = 0; k < 7; ++k) text[c][k] = escape[k];
      length[c] = 6;
    }
    const char named[][2] = {{'"', '"'}, {'\\', '\\'}, {'\n', 'n'}, {'\r', 'r'},
                             {'\t', 't'}, {'\b', 'b'},  {'\f', 'f'}};
    for (const auto& pair : named) {
      const auto c = static_cast<unsigned char>(pair[0]);
      text[c][0] = '\\';
      text[c][1] = pair[1];
      text[c][2] = 0;
      length[c] = 2;
    }
    for (unsigned c = 0; c < 128; ++c) extra[c] = length[c] ? length[c] - 1 : 0;
  }
};
inline constexpr Escapes kEscapes{};

// Whether a character has an escape: a table load for a byte.
inline bool escaped(std::uint8_t c) noexcept { return kEscapes.extra[c]; }
inline bool escaped(std::uint16_t c) noexcept { return c < 128 && kEscapes.extra[c]; }
inline bool escaped(std::uint32_t c) noexcept { return c < 128 && kEscapes.extra[c]; }
inline bool escaped(char32_t c) noexcept { return escaped(std::uint32_t{c}); }
inline unsigned extra_of(std::uint8_t c) noexcept { return kEscapes.extra[c]; }
template <class Char>
unsigned extra_of(Char c) noexcept {
  return c < 128 ? kEscapes.extra[c] : 0;
}
inline std::string_view escape_of(std::uint32_t c) noexcept {
  return std::string_view(kEscapes.text[c], kEscapes.length[c]);
}

}  // namespace detail

template <class Out>
class Writer {
 public:
  // `indent` below 0: the compact form.
  Writer(Out& out, long long indent) : out_(out), indent_(indent) { enclosing_.reserve(16); }

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // A member's key (valid UTF-8), in an object; its value follows.
  void key(std::string_view utf8) {
    text(utf8);
    after_key();
  }
  template <class Char>
  void key(const Char* chars, std::size_t count) {
    place();
    quoted(chars, count);
    after_key();
  }

  void null() { value_text("null"); }
  void boolean(bool value) { value_text(value ? "true" : "false"); }
  void integer(long long value) {
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    value_text(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }
  // A number written already (an integer too large for 64 bits).
  void number_text(std::string_view digits) { value_text(digits); }
  void number(double value) {
    if (std::isnan(value)) return value_text("NaN");
    if (std::isinf(value)) return value_text(value > 0 ? "Infinity" : "-Infinity");
    char text[40];
    value_text(std::string_view(text, finite_float_repr(value, text)));
  }
  void string(std::string_view utf8) {
    place();
    quoted_utf8(utf8);
  }
  template <class Char>
  void string(const Char* chars, std::size_t count) {
    place();
    quoted(chars, count);
  }
  // A string known to be valid UTF-8 (a text the core decoded).
  void text(std::string_view utf8) {
    place();
    out_.put('"');
    std::size_t plain = 0;
    for (std::size_t at = 0; at < utf8.size(); ++at) {
      const auto c = static_cast<unsigned char>(utf8[at]);
      if (!detail::escaped(c)) continue;
      if (at > plain) out_.utf8(utf8.substr(plain, at - plain));
      out_.ascii(detail::escape_of(c));
      plain = at + 1;
    }
    if (utf8.size() > plain) out_.utf8(utf8.substr(plain));
    out_.put('"');
  }

  // Containers open around the value being written.
  std::size_t depth() const noexcept { return enclosing_.size(); }
  const Out& out() const noexcept { return out_; }

 private:
  bool pretty() const noexcept { return indent_ >= 0; }
  std::size_t margin() const noexcept {
    return static_cast<std::size_t>(indent_) * enclosing_.size();
  }

  // Before a value (or a key): the separator from the one before it, or
  // the first one's line.
  void place() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (enclosing_.empty()) return;
    if (count_++) {
      out_.put(',');
      if (pretty()) {
        out_.newline(margin());
      } else {
        out_.put(' ');
      }
    } else if (pretty()) {
      out_.newline(margin());
    }
  }
  void after_key() {
    out_.put(':');
    out_.put(' ');
    after_key_ = true;
  }
  void value_text(std::string_view text) {
    place();
    out_.ascii(text);
  }
  void open(char bracket) {
    place();
    out_.put(bracket);
    enclosing_.push_back(count_);
    count_ = 0;
  }
  void close(char bracket) {
    const std::size_t count = count_;
    count_ = enclosing_.back();
    enclosing_.pop_back();
    if (count && pretty()) out_.newline(margin());
    out_.put(bracket);
  }

  // Bytes as a JSON string: valid UTF-8 as it is, a byte that is not UTF-8
  // as \udcNN.
  void quoted_utf8(std::string_view bytes) {
    out_.put('"');
    std::size_t plain = 0, at = 0;
    const auto flush = [&] {
      if (at > plain) out_.utf8(bytes.substr(plain, at - plain));
    };
    while (at < bytes.size()) {
      const auto c = static_cast<unsigned char>(bytes[at]);
      if (c < 0x80) {
        if (detail::escaped(c)) {
          flush();
          out_.ascii(detail::escape_of(c));
          plain = ++at;
        } else {
          ++at;
        }
        continue;
      }
      const std::size_t length = sequence_at(bytes.substr(at)).length;
      if (length) {
        at += length;
        continue;
      }
      flush();
      constexpr char hex[] = "0123456789abcdef";
      const char escape[6] = {'\\', 'u', 'd', 'c', hex[c >> 4], hex[c & 15]};
      out_.ascii(std::string_view(escape, 6));
      plain = ++at;
    }
    flush();
    out_.put('"');
  }

  // A str's characters: lone surrogates as they are, as json.dumps leaves them.
  template <class Char>
  void quoted(const Char* chars, std::size_t count) {
    if constexpr (Out::kCountsOnly) {
      // Only the length: the characters, and what their escapes add.
      std::size_t length = count + 2;
      for (std::size_t at = 0; at < count; ++at) length += detail::extra_of(chars[at]);
      out_.counted(length);
      return;
    }
    out_.put('"');
    std::size_t plain = 0;
    for (std::size_t at = 0; at < count; ++at) {
      const Char c = chars[at];
      if (!detail::escaped(c)) continue;
      if (at > plain) out_.characters(chars + plain, at - plain);
      out_.ascii(detail::escape_of(c));
      plain = at + 1;
    }
    if (count > plain) out_.characters(chars + plain, count - plain);
    out_.put('"');
  }

  Out& out_;
  long long indent_;
  std::size_t count_ = 0;  // the values written so far in the innermost container
  std::vector<std::size_t> enclosing_;  // those of the containers around it
  bool after_key_ = false;
};

// What the reports write through: UTF-8 into a Sink.
class SinkOut {
 public:
  static constexpr bool kCountsOnly = false;
  explicit SinkOut(Sink& sink) noexcept : sink_(sink) {}
  void put(char c) { sink_.put(c); }
  void ascii(std::string_view text) { sink_.append(text); }
  void utf8(std::string_view text) { sink_.append(text); }
  void newline(std::size_t spaces) {
    sink_.put('\n');
    sink_.append(spaces, ' ');
  }
  bool failed() const noexcept { return sink_.failed(); }

 private:
  Sink& sink_;
};

}  // namespace blockalign::output::json
