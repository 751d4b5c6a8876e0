// The blocks both texts hold, and the bound that holds the most frequent of
// them out of the search.  A block is a run of consecutive units that both
// texts hold, the longest chosen first by greedy tiling (tiling.h), or,
// with blocks of one unit, every unit that occurs in both texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/blocks/tiling.h"
#include "core/units/units.h"

namespace blockalign::blocks {

// Both texts' units as codes: equal codes for equal texts, numbered in the
// order they first appear, in text 1 and then in text 2.  Text 1's codes
// are the numbers of its own pool of texts.
struct UnitCodes {
  std::vector<std::int32_t> first, second;
  std::int32_t count = 0;
};
UnitCodes codes(const units::Units& text1, const units::Units& text2);

// The blocks of both texts, in text order: each one's first unit, its
// number of units and its key.  Two blocks have the same key exactly when
// they hold the same units (their texts are the same).
struct Blocks {
  std::vector<std::int32_t> starts1, lengths1, keys1;
  std::vector<std::int32_t> starts2, lengths2, keys2;
  std::optional<std::int64_t> minimum;  // the minimum run length; none for blocks of one unit
  // By key: the characters of its text, its units joined by one character.
  std::vector<std::int64_t> key_lengths;
  // By key: how many blocks of each text have it.
  std::vector<std::int32_t> key_count1, key_count2;

  std::size_t key_count() const noexcept { return key_lengths.size(); }
};

// Every unit that occurs in both texts is a block of its own; its key is
// its code.
Blocks unit_blocks(const UnitCodes& codes, const units::Units& text1);

// The runs of at least `minimum` units, in the order they are chosen
// (longest first).
std::vector<Run> tile_runs(const UnitCodes& codes, std::int64_t minimum);

// Every run is a block.
Blocks run_blocks(const std::vector<Run>& runs, const UnitCodes& codes, const units::Units& text1,
                  std::int64_t minimum);

// The most candidate pairings the search is given (see blocks/runs.py).
constexpr std::int64_t kMaxPairings = 5000;

// Why there is no search when even the rarest block brings more pairings.
constexpr const char* kAllHeldOut = "every block too frequent";

// The blocks the search takes, and those held out of it, so that the
// search sees at most `limit` candidate pairings: blocks are taken rarest
// first (a block of n1 copies in text 1 and n2 in text 2 brings n1 * n2
// pairings), the longer first among equally rare ones, while the pairings
// stay within the limit.  Both share the keys of `blocks`.
struct Bounded {
  Blocks searched, held_out;
};
Bounded bounded(const Blocks& blocks, std::int64_t limit = kMaxPairings);

// The candidate pairings of `blocks`.
std::int64_t pairings(const Blocks& blocks) noexcept;

}  // namespace blockalign::blocks
