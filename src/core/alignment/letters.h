// The letters and digits of text 1's units, counted once for each distinct
// text, and the moves worth reading: those whose shown run holds at least
// the minimum of them.
#pragma once

#include <cstdint>
#include <vector>

#include "core/alignment/spans.h"
#include "core/units/letters_and_digits.h"
#include "core/units/units.h"

namespace blockalign::alignment {

class Letters {
 public:
  explicit Letters(const units::Units& units) : units_(&units), counted_(units.pool.size(), -1) {}

  std::int64_t of(std::size_t unit) {
    std::int64_t& n = counted_[static_cast<std::size_t>(units_->texts[unit])];
    if (n < 0) n = units::letters_and_digits(units_->text(unit));
    return n;
  }

 private:
  const units::Units* units_;
  std::vector<std::int64_t> counted_;  // by text; -1 until counted
};

// The moved spans (in the order of text 1) that stay moves: a shown run
// (spans that follow each other in both texts) is kept whole when its
// units hold at least `min_move` letters or digits.
inline std::vector<Span> worth_reading(const std::vector<Span>& moved, Letters& letters,
                                       std::int64_t min_move) {
  std::vector<Span> kept;
  std::size_t first = 0;  // of the run
  std::int64_t chars = 0;
  for (std::size_t k = 0; k <= moved.size(); ++k) {
    if (k > first) {
      const Span& last = moved[k - 1];
      if (k == moved.size() || moved[k].start1 != last.start1 + last.length ||
          moved[k].start2 != last.start2 + last.length) {
        if (chars >= min_move) kept.insert(kept.end(), moved.begin() + first, moved.begin() + k);
        first = k;
        chars = 0;
      }
    }
    if (k < moved.size()) {
      for (std::int32_t u = moved[k].start1; u < moved[k].start1 + moved[k].length; ++u)
        chars += letters.of(static_cast<std::size_t>(u));
    }
  }
  return kept;
}

}  // namespace blockalign::alignment
