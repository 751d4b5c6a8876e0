// Where a text's units stand, as the reports name them: 1-based lines.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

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

}  // namespace blockalign::report
