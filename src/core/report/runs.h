// What every view finds in the report model, as blockalign/alignment/model.py
// finds it: the paired and moved runs, the moved runs' tags unit by unit,
// the runs of units that follow each other, and whether the texts differ.
// The model's pairs are kept as two columns already (UnitPairs), which is
// what model.py's `columns` gives the views.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/report/model.h"

namespace blockalign::report {

struct ShownRuns {
  std::vector<Run> paired;  // in text order
  std::vector<Run> moved;   // in the order of text 1, tagged from 1
};

// The paired runs in order, and the moved runs in the order of text 1,
// numbered: a run goes on while both its columns go up by one.
ShownRuns shown_runs(const Alignment& alignment);

// The tag of every unit of each text: the number of its moved run as
// shown_runs numbers them, 0 for a unit not moved.
struct MovedTags {
  std::vector<std::int32_t> first, second;
};
MovedTags moved_tags(const Alignment& alignment);

// Units that follow each other, grouped: each run's first unit and length.
struct UnitRun {
  std::int32_t first = 0, length = 0;
  std::int32_t last() const noexcept { return first + length - 1; }
};
std::vector<UnitRun> unit_runs(const std::vector<std::int32_t>& indices);

// Whether the texts differ: a unit moved, deleted or inserted, or, by
// lines, a line that is not the same in both (a blank line, a line end),
// as the alignment's white-space rule compares lines.
bool differs(const Alignment& alignment);

// The words of the reports: "line" and "lines", ... for each kind of unit.
const char* noun(units::Kind kind, bool plural) noexcept;
const char* kind_name(units::Kind kind) noexcept;  // "lines", "sentences", "words"
// "1 line", "3 words".
std::string count(std::int64_t n, units::Kind kind);
// "one line per block", "blocks are runs of lines", "blocks are runs of at
// least 3 words".
std::string blocks_described(units::Kind kind, const std::optional<std::int64_t>& minimum_run);

}  // namespace blockalign::report
