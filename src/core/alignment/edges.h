// The moved runs' edges settled (see alignment/align.py's _settle_edges):
// a moved run takes in the equal units beside it at both places while they
// are free, or while the partner of one can take an equal copy in order
// that is free or the edge of a crossing move; an end unit of a run that
// can be paired where it stands, beside a paired run, is paired while the
// run keeps `min_move` letters or digits; by lines, a moved run of one line
// whose two lines differ as the options compare lines gives way to free
// lines that are the same as either.
#pragma once

#include <cstdint>
#include <vector>

#include "core/alignment/letters.h"
#include "core/alignment/spans.h"
#include "core/alignment/unit_keys.h"
#include "core/units/units.h"

namespace blockalign::alignment {

struct Settled {
  std::vector<Span> paired, moved;  // in the order of text 1
};

// `paired` and `moved` (in the order of text 1), marked in the statuses,
// settled at the moved runs' edges; the statuses follow.
Settled settle_edges(const units::Text& text1, const units::Text& text2,
                     const std::vector<Span>& paired, const std::vector<Span>& moved,
                     Statuses& status1, Statuses& status2, UnitKeys& keys, Letters& letters,
                     std::int64_t min_move);

}  // namespace blockalign::alignment
