// Greedy tiling of two unit sequences into maximal common runs, and the
// suffix array it stands on.  Plain arrays in and out, no Python object:
// the bindings call these with the interpreter released.
#pragma once

#include <cstdint>

#include "native_search/buffer.h"

namespace blockalign::blocks {

using cost::native_search::Buffer;

struct Run {
  int32_t start1;
  int32_t start2;
  int32_t length;
};

// The longest length these arrays index: positions, lengths and one past
// the end all stay inside int32_t.
constexpr int64_t kMaxTotal = INT32_MAX - 1;

// Suffixes of `values[0..n)` in sorted order, the place of each suffix in
// that order, and lcp[k] the common prefix of suffixes order[k-1] and
// order[k] (lcp[0] is 0).  The value at `greatest`, when not -1, counts as
// greater than every other value and equal to none.  False when out of
// memory.
bool suffix_array(const int32_t* values, int32_t n, int32_t greatest, Buffer<int32_t>& order,
                  Buffer<int32_t>& rank, Buffer<int32_t>& lcp) noexcept;

// The runs of at least `minimum` (>= 1) units of `joined`, text 1 (n1 units),
// a separator, then text 2, in the order they are chosen.  `joined` is
// emptied on the way.  False when out of memory.
bool tile(Buffer<int32_t>& joined, int32_t n1, int64_t minimum, Buffer<Run>& runs) noexcept;

}  // namespace blockalign::blocks
