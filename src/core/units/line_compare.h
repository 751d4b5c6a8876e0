// Lines as their bytes stand, and how two lines compare: byte for byte,
// line end included, unless git's options say otherwise (-w, -b,
// --ignore-space-at-eol, --ignore-cr-at-eol, xdiff's XDF_IGNORE_* flags,
// which change how lines compare, not what is shown), as
// blockalign/reading/units.py's Whitespace and same_lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/units/units.h"

namespace blockalign::units {

struct Whitespace {
  bool all_space = false;     // -w: no white space counts
  bool space_change = false;  // -b: a run of white space is one, none at the end
  bool space_at_eol = false;  // white space at the end of a line does not count
  bool cr_at_eol = false;     // a CR before the line end does not count

  bool exact() const noexcept { return !(all_space || space_change || space_at_eol || cr_at_eol); }
  // What of `line` (with its LF, if any) takes part in a comparison.
  std::string key(std::string_view line) const;
};

// Where line `number` (1-based) starts in the source; past the last line,
// the source's end.
std::size_t line_start(const Text& text, std::size_t number) noexcept;

// Line `number` as its bytes stand, with its LF if it has one; the
// byte-order mark is not in it (written_line_has_mark says whether it goes
// in front).
std::string_view written_line(const Text& text, std::size_t number) noexcept;
inline bool written_line_has_mark(const Text& text, std::size_t number) noexcept {
  return text.bom && number == 1;
}

// Whether `count` lines of text 1 from line `first1` are those of text 2
// from `first2`, as `whitespace` compares them (the mark belongs to line 1).
bool same_lines(const Text& text1, std::size_t first1, const Text& text2, std::size_t first2,
                std::size_t count, const Whitespace& whitespace);

}  // namespace blockalign::units
