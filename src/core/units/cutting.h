// The rules that cut a text into units, the only copy of them, on a text's
// characters as they are stored: one element a character (a Python str's
// storage, of one, two or four bytes), or UTF-8 (the core's own texts).
//
// A line unit is a line with text (only LF ends a line), normalised for
// white space; a word is a run of characters that are not white space, as
// re.finditer(r"\S+") finds them; a sentence gathers words until one ends
// in sentence punctuation, possibly followed by closing quotes or
// brackets, or until a paragraph break (two line breaks with only white
// space between them).  A unit's text is its words joined by single
// spaces; its span runs from its first word's start to its last word's end.
// White space is what Python's str.isspace() says (white_space.h).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/units/white_space.h"

namespace blockalign::units {

enum class Kind { lines, sentences, words };

// How the cuttings read characters.  Positions are indices into the
// storage; next(i, c) reads the character at i into c and returns the
// position after it, previous(i, c) the character before position i and
// where it starts.

// One element a character.
template <typename Char>
class Stored {
 public:
  Stored(const Char* chars, std::size_t n) noexcept : chars_(chars), n_(n) {}

  std::size_t size() const noexcept { return n_; }
  std::size_t next(std::size_t i, std::uint32_t& c) const noexcept {
    c = chars_[i];
    return i + 1;
  }
  std::size_t previous(std::size_t i, std::uint32_t& c) const noexcept {
    c = chars_[i - 1];
    return i - 1;
  }
  // A table load for a one-byte string.
  static bool space(std::uint32_t c) noexcept {
    if constexpr (sizeof(Char) == 1) {
      return is_space(static_cast<std::uint8_t>(c));
    } else {
      return is_space(c);
    }
  }
  // Where the line from `from` ends: its '\n', or the end.
  std::size_t line_end(std::size_t from) const noexcept {
    if constexpr (sizeof(Char) == 1) {
      const void* found = std::memchr(chars_ + from, '\n', n_ - from);
      return found ? static_cast<std::size_t>(static_cast<const Char*>(found) - chars_) : n_;
    } else {
      while (from < n_ && chars_[from] != '\n') ++from;
      return from;
    }
  }

 private:
  const Char* chars_;
  std::size_t n_;
};

// Valid UTF-8 (as the core's decoding leaves every text).
class Utf8 {
 public:
  Utf8(const char* bytes, std::size_t n) noexcept
      : bytes_(reinterpret_cast<const unsigned char*>(bytes)), n_(n) {}

  std::size_t size() const noexcept { return n_; }
  std::size_t next(std::size_t i, std::uint32_t& c) const noexcept {
    const unsigned char lead = bytes_[i];
    if (lead < 0x80) {
      c = lead;
      return i + 1;
    }
    if (lead < 0xE0) {
      c = (lead & 0x1Fu) << 6 | (bytes_[i + 1] & 0x3Fu);
      return i + 2;
    }
    if (lead < 0xF0) {
      c = (lead & 0x0Fu) << 12 | (bytes_[i + 1] & 0x3Fu) << 6 | (bytes_[i + 2] & 0x3Fu);
      return i + 3;
    }
    c = (lead & 0x07u) << 18 | (bytes_[i + 1] & 0x3Fu) << 12 | (bytes_[i + 2] & 0x3Fu) << 6 |
        (bytes_[i + 3] & 0x3Fu);
    return i + 4;
  }
  std::size_t previous(std::size_t i, std::uint32_t& c) const noexcept {
    std::size_t start = i - 1;
    while ((bytes_[start] & 0xC0) == 0x80) --start;
    next(start, c);
    return start;
  }
  static bool space(std::uint32_t c) noexcept { return is_space(c); }
  // A '\n' byte is never part of a longer character.
  std::size_t line_end(std::size_t from) const noexcept {
    const void* found = std::memchr(bytes_ + from, '\n', n_ - from);
    return found ? static_cast<std::size_t>(static_cast<const unsigned char*>(found) - bytes_)
                 : n_;
  }

 private:
  const unsigned char* bytes_;
  std::size_t n_;
};

namespace detail {

// The first word of the text from position `from` into [first, last), and
// its largest character; false when there is none.
template <typename Text>
bool next_word(const Text& t, std::size_t from, std::size_t& first, std::size_t& last,
               std::uint32_t& maxchar) noexcept {
  const std::size_t n = t.size();
  std::uint32_t c;
  std::size_t after;
  // Past the white space: `c` is then the word's first character.
  while (true) {
    if (from == n) return false;
    after = t.next(from, c);
    if (!t.space(c)) break;
    from = after;
  }
  first = from;
  maxchar = c;
  for (from = after; from < n; from = after) {
    after = t.next(from, c);
    if (t.space(c)) break;
    maxchar = std::max(maxchar, c);
  }
  last = from;
  return true;
}

// Closing quotes and brackets, which may follow a sentence's punctuation.
inline bool closing(std::uint32_t c) noexcept {
  switch (c) {
    case '"': case '\'': case ')': case ']': case 0xBB: case 0x2019: case 0x201D:
      return true;
    default:
      return false;
  }
}

inline bool sentence_punctuation(std::uint32_t c) noexcept {
  return c == '.' || c == '!' || c == '?' || c == 0x2026;
}

// Whether the word [first, last) ends in sentence punctuation, closing
// quotes and brackets after it left aside.
template <typename Text>
bool ends_sentence(const Text& t, std::size_t first, std::size_t last) noexcept {
  std::uint32_t c;
  while (last > first) {
    last = t.previous(last, c);
    if (!closing(c)) return sentence_punctuation(c);
  }
  return false;
}

// Whether the white space [from, to) holds a paragraph break: two line
// breaks, and between them only white space, which is all there is here.
template <typename Text>
bool paragraph_break(const Text& t, std::size_t from, std::size_t to) noexcept {
  int breaks = 0;
  std::uint32_t c;
  while (from < to) {
    from = t.next(from, c);
    if (c == '\n' && ++breaks == 2) return true;
  }
  return false;
}

}  // namespace detail

// Each cutting calls unit(first, last) for every unit in order, its span
// [first, last), which starts and ends with a character that is not white
// space; a call that returns false stops the cutting, which then returns
// false.  The words' cutting calls unit(first, last, maxchar) where it
// takes that, the word's largest character, found on the way.

template <typename Text, typename Unit>
bool cut_lines(const Text& t, Unit&& unit) {
  const std::size_t n = t.size();
  std::uint32_t c;
  for (std::size_t line = 0; line <= n;) {
    const std::size_t end = t.line_end(line);
    std::size_t first = line;
    while (first < end) {
      const std::size_t after = t.next(first, c);
      if (!t.space(c)) break;
      first = after;
    }
    if (first < end) {
      std::size_t last = end;
      while (true) {
        const std::size_t before = t.previous(last, c);
        if (!t.space(c)) break;
        last = before;
      }
      if (!unit(first, last)) return false;
    }
    line = end + 1;
  }
  return true;
}

template <typename Text, typename Unit>
bool cut_words(const Text& t, Unit&& unit) {
  std::size_t first, last = 0;
  std::uint32_t maxchar;
  while (detail::next_word(t, last, first, last, maxchar)) {
    if constexpr (std::is_invocable_v<Unit, std::size_t, std::size_t, std::uint32_t>) {
      if (!unit(first, last, maxchar)) return false;
    } else if (!unit(first, last)) {
      return false;
    }
  }
  return true;
}

template <typename Text, typename Unit>
bool cut_sentences(const Text& t, Unit&& unit) {
  // The span of the sentence being gathered.
  bool open = false;
  std::size_t start = 0, end = 0;
  std::size_t first, last = 0;
  std::uint32_t maxchar;
  while (detail::next_word(t, last, first, last, maxchar)) {
    if (open && detail::paragraph_break(t, end, first)) {
      open = false;
      if (!unit(start, end)) return false;
    }
    if (!open) start = first;
    open = true;
    end = last;
    if (detail::ends_sentence(t, first, last)) {
      open = false;
      if (!unit(start, end)) return false;
    }
  }
  return !open || unit(start, end);
}

template <typename Text, typename Unit>
bool cut(Kind kind, const Text& t, Unit&& unit) {
  switch (kind) {
    case Kind::lines: return cut_lines(t, unit);
    case Kind::words: return cut_words(t, unit);
    case Kind::sentences: return cut_sentences(t, unit);
  }
  return true;
}

// Calls start(position) for where every line starts: 0, then each place
// after a '\n' (the text's end, when it ends with one).
template <typename Text, typename Start>
bool find_line_starts(const Text& t, Start&& start) {
  for (std::size_t line = 0; line <= t.size(); line = t.line_end(line) + 1)
    if (!start(line)) return false;
  return true;
}

// The text of the unit [first, last), normalised: its words joined by
// single spaces.
struct NormalisedShape {
  std::size_t length;     // in characters
  std::uint32_t maxchar;  // of the words
  bool simple;            // the span is its text already: every space one ' '
};

template <typename Text>
NormalisedShape normalised_shape(const Text& t, std::size_t first, std::size_t last) noexcept {
  // Without branches but the reading's: a run of white space counts one
  // character, and leaves the span simple only as one ' '.
  std::size_t length = 0;
  std::uint32_t maxchar = 0;
  bool simple = true, before = false;
  std::uint32_t c;
  while (first < last) {
    first = t.next(first, c);
    const bool space = t.space(c);
    length += !(space & before);
    simple &= (!space) | ((c == ' ') & !before);
    maxchar = std::max(maxchar, space ? 0u : c);
    before = space;
  }
  return NormalisedShape{length, maxchar, simple};
}

// Calls put(c) for every character of the normalised text.
template <typename Text, typename Put>
void write_normalised(const Text& t, std::size_t first, std::size_t last, Put&& put) {
  bool space = false;
  std::uint32_t c;
  while (first < last) {
    first = t.next(first, c);
    if (t.space(c)) {
      if (!space) put(std::uint32_t{' '});
      space = true;
    } else {
      put(c);
      space = false;
    }
  }
}

}  // namespace blockalign::units
