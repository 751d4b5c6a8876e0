// The HTML page (`--html PAGE`, views/page.py): a self-contained page that
// lines the two texts up, byte for byte as the Python view writes it,
// written as it is made.
//
// The page is a grid of rows with a cell for each text.  Each paired run
// takes one row, text 1 on the left and its partner on the right; between
// two paired runs, what text 1 holds there (deleted text, moved runs) comes
// first, a row each with an empty cell on the right, then what text 2
// holds (inserted text, moved runs), with an empty cell on the left.  A
// moved run thus appears where it stands in each text, with a numbered tag
// shared with its partner and a link to it.  By lines, each line of a row
// keeps its number and its own mark and link; by words or sentences a
// row's run is one mark, its text flowing in the cell and its paragraph
// breaks kept.
#pragma once

#include "core/output/sink.h"
#include "core/report/model.h"

namespace blockalign::views::page {

void render(const report::Alignment& alignment, const report::Summary& summary,
            output::Sink& out);

}  // namespace blockalign::views::page
