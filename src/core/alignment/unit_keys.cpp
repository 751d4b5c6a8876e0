#include "core/alignment/unit_keys.h"

namespace blockalign::alignment {

UnitKeys::UnitKeys(const units::Text& text1, const units::Text& text2,
                   const units::Whitespace& whitespace)
    : texts_{&text1, &text2},
      whitespace_(whitespace),
      by_lines_(text1.kind == units::Kind::lines),
      without_spaces_(by_lines_ && whitespace.all_space) {
  for (int side = 0; side < 2; ++side) {
    const units::Units& u = texts_[side]->units;
    key_of_[side].assign(by_lines_ ? u.size() : u.pool.size(), -1);
    family_of_[side].assign(u.pool.size(), -1);
  }
}

// A unit's text as a number both texts share: its number in text 1's pool,
// or past them for a text only text 2 holds.
std::int32_t UnitKeys::shared_text(int side, std::size_t unit) const {
  const units::Units& first = texts_[0]->units;
  const std::int32_t id = texts_[side]->units.texts[unit];
  if (side == 0) return id;
  const std::int32_t found = first.pool.find(texts_[1]->units.pool, id);
  return found >= 0 ? found : static_cast<std::int32_t>(first.pool.size()) + id;
}

std::int32_t UnitKeys::key(int side, std::size_t unit) {
  const units::Text& text = *texts_[side];
  const std::size_t slot = by_lines_ ? unit : static_cast<std::size_t>(text.units.texts[unit]);
  std::int32_t& found = key_of_[side][slot];
  if (found >= 0) return found;
  if (!by_lines_) return found = shared_text(side, unit);
  const std::size_t line = line_of(text.units, unit);
  scratch_.clear();
  if (units::written_line_has_mark(text, line)) scratch_ = "\xEF\xBB\xBF";
  scratch_ += units::written_line(text, line);
  if (whitespace_.exact()) return found = keys_.intern(scratch_, 0);
  return found = keys_.intern(whitespace_.key(scratch_), 0);
}

std::int32_t UnitKeys::family(int side, std::size_t unit) {
  const units::Units& u = texts_[side]->units;
  std::int32_t& found = family_of_[side][static_cast<std::size_t>(u.texts[unit])];
  if (found >= 0) return found;
  if (!without_spaces_) return found = shared_text(side, unit);
  scratch_.clear();
  for (char c : u.text(unit))
    if (c != ' ') scratch_.push_back(c);
  return found = families_.intern(scratch_, 0);
}

}  // namespace blockalign::alignment
