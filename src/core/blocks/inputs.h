// The inputs of the pairing search, built from two cut texts and their
// blocks: every figure blocks/inputs.py builds, the same integers, kept as
// native arrays (see that module for what each one means and how the
// table of candidates is built without recounting a tail).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/blocks/runs.h"
#include "core/units/units.h"

namespace blockalign::blocks {

// The weights of the scores f_x, f_y and f_z.
using Weights = std::array<double, 3>;
constexpr Weights kDefaultWeights = {1.0, 0.0, 0.0};

// A candidate pairing (i, j) of block i of text 1 with the equal block j of
// text 2: its diffSym entry, and the candidates after it (i' > i, j' > j),
// which an expansion of it evaluates.
struct Candidate {
  std::int32_t i, j;
  std::array<std::int64_t, 6> entry;
  std::int64_t following;
};

struct SearchInputs {
  // L1Static and L2Static: the blocks' keys in text order.
  std::vector<std::int32_t> keys1, keys2;
  // dicoPos: by key, the blocks of each text that have it, in order.
  std::vector<std::vector<std::int32_t>> positions1, positions2;
  // Every candidate, block i after block i, and by j within a block: the
  // nodes of the search, in its numbering.
  std::vector<Candidate> candidates;
  // coutFixe: running totals of the blocks' sizes, and of the non-repeated
  // text before each block, for each text, each with a trailing 0 (the
  // item of index -1).
  std::vector<std::int64_t> running1, before1, running2, before2;
  // dicoMinMax1 and 2: entry 1 (the gap after each block) and entry 2 (the
  // non-repeated text after it).
  std::vector<std::int64_t> gap1, rest1, gap2, rest2;
  // lSuppression and lInsertion: the units outside the blocks.
  std::vector<std::int32_t> loose1, loose2;
  // arrayRepetT1 and 2: the blocks' sizes.
  std::vector<std::int64_t> sizes1, sizes2;
  bool mo = true;  // priced by fct_cout
  std::int64_t l_texte1 = 0, l_texte2 = 0;
  Weights coeff = kDefaultWeights;
  // How blocks map back to units, and the minimum run length (none for
  // blocks of one unit).
  std::vector<std::int32_t> blocks1, blocks2, lengths1, lengths2;
  std::optional<std::int64_t> minimum_run;
  // Why there is no search to run (no block), or none.
  std::optional<std::string> skipped;

  std::size_t candidate_count() const noexcept { return candidates.size(); }
};

// The inputs for the blocks `blocks` (those the bound keeps; `held_out`,
// those it kept from the search).  Without a block they are empty, with
// the reason in `skipped`.
SearchInputs build(const units::Text& text1, const units::Text& text2, const Blocks& blocks,
                   const Blocks& held_out, const Weights& coeff = kDefaultWeights, bool mo = true);

}  // namespace blockalign::blocks
