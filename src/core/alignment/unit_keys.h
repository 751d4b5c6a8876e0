// What of a unit takes part in the pairing of single units (its key), and a
// cheap stand-in that units with the same key share (its family), as
// numbers that both texts share, found when first asked for.
//
// A unit's key: by lines its written line as the white-space options
// compare it (the mark in front of line 1), else its text (a word as
// written, a sentence normalised).  Its family: its text, without its
// spaces by lines under -w.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/units/line_compare.h"
#include "core/units/text_pool.h"
#include "core/units/units.h"

namespace blockalign::alignment {

// The 1-based line of unit `unit`'s first character.
inline std::size_t line_of(const units::Units& units, std::size_t unit) noexcept {
  return static_cast<std::size_t>(
      std::upper_bound(units.line_starts.begin(), units.line_starts.end(), units.starts[unit]) -
      units.line_starts.begin());
}

class UnitKeys {
 public:
  UnitKeys(const units::Text& text1, const units::Text& text2,
           const units::Whitespace& whitespace);

  // Of unit `unit` of text `side` (0 or 1).
  std::int32_t key(int side, std::size_t unit);
  std::int32_t family(int side, std::size_t unit);

 private:
  std::int32_t shared_text(int side, std::size_t unit) const;

  const units::Text* texts_[2];
  units::Whitespace whitespace_;
  bool by_lines_, without_spaces_;
  units::TextPool keys_, families_;  // by lines, and by lines under -w
  // By unit for lines, else by the unit's text in its text's pool; -1 until found.
  std::vector<std::int32_t> key_of_[2];
  std::vector<std::int32_t> family_of_[2];  // by the unit's text
  std::string scratch_;
};

}  // namespace blockalign::alignment
