#include "core/report/runs.h"

#include "core/units/line_compare.h"

namespace blockalign::report {

namespace {

// Where the runs of pairs start: a run goes on while both columns go up by
// one from one entry to the next.  The starts, then the number of pairs.
std::vector<std::size_t> run_starts(const UnitPairs& pairs) {
  std::vector<std::size_t> starts;
  const std::size_t n = pairs.size();
  for (std::size_t k = 0; k < n; ++k)
    if (k == 0 || pairs.first[k] != pairs.first[k - 1] + 1 ||
        pairs.second[k] != pairs.second[k - 1] + 1)
      starts.push_back(k);
  starts.push_back(n);
  return starts;
}

void add_runs(const UnitPairs& pairs, Status status, bool numbered, std::vector<Run>& runs) {
  const std::vector<std::size_t> starts = run_starts(pairs);
  runs.reserve(starts.size() - 1);
  for (std::size_t r = 0; r + 1 < starts.size(); ++r) {
    Run run;
    run.status = status;
    run.first1 = pairs.first[starts[r]];
    run.first2 = pairs.second[starts[r]];
    run.length = static_cast<std::int32_t>(starts[r + 1] - starts[r]);
    run.tag = numbered ? static_cast<std::int32_t>(r + 1) : 0;
    runs.push_back(run);
  }
}

}  // namespace

ShownRuns shown_runs(const Alignment& alignment) {
  ShownRuns shown;
  add_runs(alignment.pairs, Status::paired, false, shown.paired);
  add_runs(alignment.moved, Status::moved, true, shown.moved);
  return shown;
}

MovedTags moved_tags(const Alignment& alignment) {
  MovedTags tags;
  tags.first.assign(alignment.text1->units.size(), 0);
  tags.second.assign(alignment.text2->units.size(), 0);
  const UnitPairs& moved = alignment.moved;
  const std::vector<std::size_t> starts = run_starts(moved);
  for (std::size_t r = 0; r + 1 < starts.size(); ++r)
    for (std::size_t k = starts[r]; k < starts[r + 1]; ++k) {
      tags.first[moved.first[k]] = static_cast<std::int32_t>(r + 1);
      tags.second[moved.second[k]] = static_cast<std::int32_t>(r + 1);
    }
  return tags;
}

std::vector<UnitRun> unit_runs(const std::vector<std::int32_t>& indices) {
  std::vector<UnitRun> runs;
  for (std::size_t k = 0; k < indices.size(); ++k) {
    if (k == 0 || indices[k] != indices[k - 1] + 1)
      runs.push_back(UnitRun{indices[k], 1});
    else
      ++runs.back().length;
  }
  return runs;
}

bool differs(const Alignment& alignment) {
  if (alignment.moved.size() || !alignment.deleted.empty() || !alignment.inserted.empty())
    return true;
  const units::Text &text1 = *alignment.text1, &text2 = *alignment.text2;
  if (text1.kind != units::Kind::lines) return false;
  return text1.line_count != text2.line_count ||
         !units::same_lines(text1, 1, text2, 1, text1.line_count, alignment.whitespace);
}

const char* noun(units::Kind kind, bool plural) noexcept {
  switch (kind) {
    case units::Kind::lines: return plural ? "lines" : "line";
    case units::Kind::sentences: return plural ? "sentences" : "sentence";
    case units::Kind::words: return plural ? "words" : "word";
  }
  return "";
}

const char* kind_name(units::Kind kind) noexcept { return noun(kind, true); }

std::string count(std::int64_t n, units::Kind kind) {
  return std::to_string(n) + " " + noun(kind, n != 1);
}

std::string blocks_described(units::Kind kind, const std::optional<std::int64_t>& minimum_run) {
  if (!minimum_run) return std::string("one ") + noun(kind, false) + " per block";
  if (*minimum_run == 1) return std::string("blocks are runs of ") + noun(kind, true);
  return "blocks are runs of at least " + std::to_string(*minimum_run) + " " + noun(kind, true);
}

}  // namespace blockalign::report
