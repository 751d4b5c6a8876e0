// The rules that cut a text into units, on its characters as stored (one,
// two or four bytes each: a Python str's storage, or the core's code
// points), the only copy of them.
//
// A line unit is a line with text (only LF ends a line), normalised for
// white space; a word is a run of characters that are not white space, as
// re.finditer(r"\S+") finds them; a sentence gathers words until one ends
// in sentence punctuation, possibly followed by closing quotes or
// brackets, or until a paragraph break (two line breaks with only white
// space between them).  A unit's text is its words joined by single
// spaces; its span runs from its first word's start to its last word's end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/units/white_space.h"

namespace blockalign::units {

enum class Kind { lines, sentences, words };

namespace detail {

inline std::size_t line_end(const std::uint8_t* chars, std::size_t from, std::size_t n) noexcept {
  const void* found = std::memchr(chars + from, '\n', n - from);
  return found ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - chars) : n;
}

template <typename Char>
std::size_t line_end(const Char* chars, std::size_t from, std::size_t n) noexcept {
  while (from < n && chars[from] != '\n') ++from;
  return from;
}

// The first word of chars[from, n) into [first, last), and its largest
// character; false when there is none.
template <typename Char>
bool next_word(const Char* chars, std::size_t n, std::size_t from, std::size_t& first,
               std::size_t& last, std::uint32_t& maxchar) noexcept {
  while (from < n && is_space(chars[from])) ++from;
  if (from == n) return false;
  first = from;
  maxchar = 0;
  for (; from < n && !is_space(chars[from]); ++from)
    maxchar = std::max<std::uint32_t>(maxchar, chars[from]);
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

// Whether the word chars[first, last) ends in sentence punctuation, closing
// quotes and brackets after it left aside.
template <typename Char>
bool ends_sentence(const Char* chars, std::size_t first, std::size_t last) noexcept {
  while (last > first && closing(chars[last - 1])) --last;
  return last > first && sentence_punctuation(chars[last - 1]);
}

// Whether the white space chars[from, to) holds a paragraph break: two line
// breaks, and between them only white space, which is all there is here.
template <typename Char>
bool paragraph_break(const Char* chars, std::size_t from, std::size_t to) noexcept {
  int breaks = 0;
  for (std::size_t i = from; i < to; ++i)
    if (chars[i] == '\n' && ++breaks == 2) return true;
  return false;
}

}  // namespace detail

// Each cutting calls unit(first, last) for every unit in order, its span
// chars[first, last), which starts and ends with a character that is not
// white space; a call that returns false stops the cutting, which then
// returns false.  The words' cutting calls unit(first, last, maxchar)
// where it takes that, the word's largest character, found on the way.

template <typename Char, typename Unit>
bool cut_lines(const Char* chars, std::size_t n, Unit&& unit) {
  for (std::size_t line = 0; line <= n;) {
    const std::size_t end = detail::line_end(chars, line, n);
    std::size_t first = line, last = end;
    while (first < end && is_space(chars[first])) ++first;
    if (first < end) {
      while (is_space(chars[last - 1])) --last;
      if (!unit(first, last)) return false;
    }
    line = end + 1;
  }
  return true;
}

template <typename Char, typename Unit>
bool cut_words(const Char* chars, std::size_t n, Unit&& unit) {
  std::size_t first, last = 0;
  std::uint32_t maxchar;
  while (detail::next_word(chars, n, last, first, last, maxchar)) {
    if constexpr (std::is_invocable_v<Unit, std::size_t, std::size_t, std::uint32_t>) {
      if (!unit(first, last, maxchar)) return false;
    } else if (!unit(first, last)) {
      return false;
    }
  }
  return true;
}

template <typename Char, typename Unit>
bool cut_sentences(const Char* chars, std::size_t n, Unit&& unit) {
  // The span of the sentence being gathered.
  bool open = false;
  std::size_t start = 0, end = 0;
  std::size_t first, last = 0;
  std::uint32_t maxchar;
  while (detail::next_word(chars, n, last, first, last, maxchar)) {
    if (open && detail::paragraph_break(chars, end, first)) {
      open = false;
      if (!unit(start, end)) return false;
    }
    if (!open) start = first;
    open = true;
    end = last;
    if (detail::ends_sentence(chars, first, last)) {
      open = false;
      if (!unit(start, end)) return false;
    }
  }
  return !open || unit(start, end);
}

template <typename Char, typename Unit>
bool cut(Kind kind, const Char* chars, std::size_t n, Unit&& unit) {
  switch (kind) {
    case Kind::lines: return cut_lines(chars, n, unit);
    case Kind::words: return cut_words(chars, n, unit);
    case Kind::sentences: return cut_sentences(chars, n, unit);
  }
  return true;
}

// Calls start(offset) for where every line starts: 0, then each place after
// a '\n' (the source's end, when it ends with one).
template <typename Char, typename Start>
bool find_line_starts(const Char* chars, std::size_t n, Start&& start) {
  for (std::size_t line = 0; line <= n; line = detail::line_end(chars, line, n) + 1)
    if (!start(line)) return false;
  return true;
}

// The text of a unit, chars[first, last), normalised: its words joined by
// single spaces.
struct NormalisedShape {
  std::size_t length;
  std::uint32_t maxchar;  // of the words
  bool simple;            // the span is its text already: every space one ' '
};

template <typename Char>
NormalisedShape normalised_shape(const Char* chars, std::size_t first, std::size_t last) noexcept {
  NormalisedShape shape{0, 0, true};
  bool before = false;
  for (std::size_t i = first; i < last; ++i) {
    const std::uint32_t c = chars[i];
    const bool space = is_space(chars[i]);
    shape.length += (space && before) ? 0 : 1;
    shape.simple = shape.simple && (!space || (c == ' ' && !before));
    shape.maxchar = std::max(shape.maxchar, space ? 0u : c);
    before = space;
  }
  return shape;
}

// Calls put(c) for every character of the normalised text.
template <typename Char, typename Put>
void write_normalised(const Char* chars, std::size_t first, std::size_t last, Put&& put) {
  bool space = false;
  for (std::size_t i = first; i < last; ++i) {
    if (is_space(chars[i])) {
      if (!space) put(std::uint32_t{' '});
      space = true;
    } else {
      put(static_cast<std::uint32_t>(chars[i]));
      space = false;
    }
  }
}

}  // namespace blockalign::units
