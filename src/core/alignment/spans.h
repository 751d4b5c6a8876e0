// Spans of units paired or moved, and the statuses of one text's units, as
// the alignment's passes read and change them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/report/model.h"

namespace blockalign::alignment {

using report::Status;

// Units `start1 ..` of text 1 with units `start2 ..` of text 2, `length` of
// them, unit k of one with unit k of the other.
struct Span {
  std::int32_t start1, start2, length;
};

inline bool operator<(const Span& a, const Span& b) noexcept {
  if (a.start1 != b.start1) return a.start1 < b.start1;
  if (a.start2 != b.start2) return a.start2 < b.start2;
  return a.length < b.length;
}
inline bool operator==(const Span& a, const Span& b) noexcept {
  return a.start1 == b.start1 && a.start2 == b.start2 && a.length == b.length;
}

using Statuses = std::vector<Status>;

inline void set_run(Statuses& statuses, std::int32_t start, std::int32_t length, Status status) {
  std::memset(statuses.data() + start, static_cast<int>(status), static_cast<std::size_t>(length));
}

// The nearest unit of `status` before `index` (step -1) or after it (step
// 1); -1, or the number of units, when there is none.
inline std::int64_t nearest(const Statuses& statuses, Status status, std::int64_t index,
                            int step) noexcept {
  const auto* bytes = reinterpret_cast<const unsigned char*>(statuses.data());
  const auto count = static_cast<std::int64_t>(statuses.size());
  const int code = static_cast<int>(status);
  if (step < 0) {
    const std::int64_t end = index < count ? index : count;
    if (end <= 0) return -1;
    const void* found = memrchr(bytes, code, static_cast<std::size_t>(end));
    return found ? static_cast<const unsigned char*>(found) - bytes : -1;
  }
  const std::int64_t from = index + 1 < 0 ? 0 : index + 1;
  if (from >= count) return count;
  const void* found = std::memchr(bytes + from, code, static_cast<std::size_t>(count - from));
  return found ? static_cast<const unsigned char*>(found) - bytes : count;
}

// The units of `status`, in text order.
inline std::vector<std::int32_t> indices(const Statuses& statuses, Status status) {
  std::vector<std::int32_t> found;
  for (std::size_t u = 0; u < statuses.size(); ++u)
    if (statuses[u] == status) found.push_back(static_cast<std::int32_t>(u));
  return found;
}

// The units of the spans, unit k of text 1's column with unit k of text 2's.
inline report::UnitPairs units_of(const std::vector<Span>& spans) {
  report::UnitPairs pairs;
  std::size_t total = 0;
  for (const Span& s : spans) total += static_cast<std::size_t>(s.length);
  pairs.first.reserve(total);
  pairs.second.reserve(total);
  for (const Span& s : spans) pairs.add_run(s.start1, s.start2, s.length);
  return pairs;
}

}  // namespace blockalign::alignment
