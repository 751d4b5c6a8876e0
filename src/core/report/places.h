// Where a text's units stand, as the reports name them: 1-based lines.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/units/units.h"

namespace blockalign::report {

// The line that holds byte `offset` of the source (1-based).
inline std::int64_t line_of(const units::Units& units, std::size_t offset) noexcept {
  const auto& starts = units.line_starts;
  return std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin();
}

// The line of unit `unit`'s first character, and of its last.
inline std::int64_t unit_line(const units::Units& units, std::size_t unit) noexcept {
  return line_of(units, units.starts[unit]);
}
inline std::int64_t unit_last_line(const units::Units& units, std::size_t unit) noexcept {
  return line_of(units, units.ends[unit] - 1);
}

// line_of for offsets met mostly in ascending order (a report's units one
// after the other): a step or two from the line found before, else a search.
class LineCursor {
 public:
  explicit LineCursor(const units::Units& units) noexcept : starts_(units.line_starts) {}

  std::int64_t line_of(std::size_t offset) noexcept {
    const std::size_t n = starts_.size();
    if (offset >= starts_[line_]) {
      for (int step = 0; step < 4; ++step) {
        if (line_ + 1 == n || offset < starts_[line_ + 1]) return static_cast<std::int64_t>(line_) + 1;
        ++line_;
      }
    }
    line_ = static_cast<std::size_t>(
        std::upper_bound(starts_.begin(), starts_.end(), offset) - starts_.begin() - 1);
    return static_cast<std::int64_t>(line_) + 1;
  }
  std::int64_t unit_line(const units::Units& units, std::size_t unit) noexcept {
    return line_of(units.starts[unit]);
  }

 private:
  const std::vector<std::size_t>& starts_;
  std::size_t line_ = 0;
};

}  // namespace blockalign::report
