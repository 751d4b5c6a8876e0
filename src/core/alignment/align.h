// The alignment of two texts, from the chain of pairings the search
// returned: every unit's status, as blockalign/alignment/align.py gives it,
// pass for pass (the chain's pairs, the held-out blocks paired in order,
// by lines only lines that are the same, the moves and the moves worth
// reading, the moved runs' edges, the units left between paired runs paired
// in order), with the same tie-breaks and the same bounds on cells.
#pragma once

#include <cstdint>
#include <vector>

#include "core/alignment/in_order.h"
#include "core/blocks/inputs.h"
#include "core/blocks/runs.h"
#include "core/report/model.h"
#include "core/search/search.h"
#include "core/units/line_compare.h"
#include "core/units/units.h"

namespace blockalign::alignment {

// Fewer letters or digits than this, and a moved run is not reported as one
// (as git's move detection ignores blocks under 20 alphanumeric characters).
constexpr std::int64_t kDefaultMinMove = 20;

// The status of every unit, from the blocks of `built` (the search's
// inputs), the chain of pairings the search returned, and the blocks
// `held_out` of the search; by lines, `whitespace` says which lines are the
// same.  The alignment points at both texts, which must outlive it.
report::Alignment align(const units::Text& text1, const units::Text& text2,
                        const blocks::SearchInputs& built,
                        const std::vector<search::Pairing>& chain, const blocks::Blocks& held_out,
                        std::int64_t min_move = kDefaultMinMove,
                        const units::Whitespace& whitespace = {},
                        const CellBounds& bounds = {});

}  // namespace blockalign::alignment
