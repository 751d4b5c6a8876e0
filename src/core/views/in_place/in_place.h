// The in-place view (`--format diff`, the default text output), as
// views/in_place/__init__.py writes it: the changes where they happened, in
// the order of text 2, as a unified diff shows them (by lines, lines.h; by
// words and sentences, words.h), under `--- NAME` and `+++ NAME` (each name
// as git writes it), then one line: the units paired, moved, deleted and
// inserted, and the cost, or why the search was skipped.  Everything is
// written to the sink as it is made.
#pragma once

#include "core/output/sink.h"
#include "core/report/model.h"
#include "core/views/in_place/layout.h"

namespace blockalign::views::in_place {

// The file lines and the hunks; false, and nothing written, when nothing
// changed.
bool write_changes(const report::Alignment& alignment, const Settings& settings,
                   output::Sink& out);

void write_summary_line(const report::Alignment& alignment, const report::Summary& summary,
                        output::Sink& out);

// The changes, then the summary line.
void render(const report::Alignment& alignment, const report::Summary& summary,
            const Settings& settings, output::Sink& out);

}  // namespace blockalign::views::in_place
