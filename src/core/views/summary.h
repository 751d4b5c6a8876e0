// The summary listing (`--format summary`, views/summary.py): the paired,
// moved, deleted and inserted runs in four sections, an entry a line, then
// the search's figures.
#pragma once

#include "core/output/sink.h"
#include "core/report/model.h"

namespace blockalign::views::summary {

void render(const report::Alignment& alignment, const report::Summary& summary,
            output::Sink& out);

}  // namespace blockalign::views::summary
