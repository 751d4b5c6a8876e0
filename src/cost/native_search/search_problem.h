// A pairing search as native data: everything the search and the node cost
// read of their inputs, copied and checked while the host's objects could
// still be read, so that the search itself touches no host object.
#pragma once

#include <cstdint>

#include "cost_arithmetic/node_steps.h"
#include "native_search/buffer.h"
#include "native_search/range_max.h"

namespace cost::native_search {

// A running-total array read with the host's index rules, for the indices
// the search uses: every block index, and -1 for the last item.
class ShiftedTotals {
 public:
  // items[-1] followed by items[0 .. size - 1].
  Buffer<std::int32_t> shifted;

  std::int64_t operator[](std::int32_t index) const noexcept { return shifted[index + 1]; }
};

// diffSym[(i, j)] of one candidate pairing.
struct DiffEntry {
  std::int32_t items[kDiffSymSize];
};

// Entry 1 and entry 2 of a min/max table at one block index.
struct MinMaxItems {
  std::int32_t first, second;
};

struct SearchProblem {
  bool priced_by_fct_cout = false;  // MO
  std::int32_t n1 = 0, n2 = 0;      // lengths of L1Static and L2Static
  // Whether L1Static[x:] and L2Static[x:] are lists, which alone can equal
  // an empty list in the goal test.
  bool text1_is_list = false, text2_is_list = false;

  // Candidate pairings.  Block i of text 1 lists its positions in text 2 in
  // slots first_slot[i] .. first_slot[i + 1] - 1, in the order given,
  // repeats included.  A position before 0 is never paired and is stored as
  // -1; every other slot names its node, the pairing (i, position).
  Buffer<std::int32_t> first_slot;
  Buffer<std::int32_t> slot_position;
  Buffer<std::int32_t> slot_node;
  Buffer<std::uint8_t> positions_ascending;  // per block: its slots can be bisected

  // Per node.
  Buffer<std::int32_t> node_i, node_j;
  Buffer<DiffEntry> diff;  // priced by fct_cout
  // Priced by the basic cost: diffSym[(i, j)][0], and item 1 for the goal
  // test (kNoBlockCount where the entry has no item 1, kNeverEqual where it is
  // an int no block count can equal).
  Buffer<std::int64_t> remaining, block_count;
  static constexpr std::int64_t kNoBlockCount = INT64_MIN;
  static constexpr std::int64_t kNeverEqual = -1;

  // coutFixe's running totals; only the repeated ones for the basic cost.
  ShiftedTotals t1r, t1n, t2r, t2n;

  // Read by fct_cout only.
  Buffer<MinMaxItems> min_max1, min_max2;  // per block index of each text
  RangeMax repet1, repet2;                 // arrayRepetT1, arrayRepetT2
  float coeffX = 0, coeffY = 0, coeffZ = 0;
  std::int32_t l_texte1 = 0, l_texte2 = 0;
  // 1.0 / maxint in single precision, for a zero score; unknown when the
  // module's `sys` could not be read without running host code.
  bool zero_score_known = false;
  float zero_score = 0;

  std::size_t node_count() const noexcept { return node_i.size(); }
};

}  // namespace cost::native_search
