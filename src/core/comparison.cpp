#include "core/comparison.h"

#include <chrono>

namespace blockalign {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point started) {
  return std::chrono::duration<double>(Clock::now() - started).count();
}

}  // namespace

std::int64_t default_minimum_run(units::Kind kind) noexcept {
  return kind == units::Kind::words ? 3 : 1;
}

Comparison compare(std::string_view data1, std::string_view data2, std::string name1,
                   std::string name2, const Settings& settings, const search::Control& control) {
  Comparison c;
  std::vector<std::pair<std::string, double>> timings;
  Clock::time_point started = Clock::now();
  reading::DecodedPair decoded = reading::decode_pair(data1, data2, settings.encoding);
  if (decoded.problem) {
    c.problem = std::move(decoded.problem);
    c.problem_input = decoded.which;
    c.same = decoded.same;
    return c;
  }
  c.text1 = units::cut(std::move(name1), std::move(decoded.texts[0]), settings.kind);
  c.text2 = units::cut(std::move(name2), std::move(decoded.texts[1]), settings.kind);
  timings.emplace_back("read", seconds_since(started));

  started = Clock::now();
  c.codes = blocks::codes(c.text1.units, c.text2.units);
  if (settings.runs) {
    const std::int64_t minimum = settings.minimum_run.value_or(default_minimum_run(settings.kind));
    c.runs = blocks::tile_runs(c.codes, minimum);
    c.found = blocks::run_blocks(c.runs, c.codes, c.text1.units, minimum);
  } else {
    c.found = blocks::unit_blocks(c.codes, c.text1.units);
  }
  c.bound = blocks::bounded(c.found, settings.max_pairings);
  timings.emplace_back("blocks", seconds_since(started));

  started = Clock::now();
  c.inputs = blocks::build(c.text1, c.text2, c.bound.searched, c.bound.held_out, settings.coeff,
                           settings.mo);
  timings.emplace_back("inputs", seconds_since(started));

  started = Clock::now();
  if (!c.inputs.skipped) {
    c.outcome = search::run(c.inputs, control);
    c.searched = true;
    if (!c.outcome.done()) return c;
  }
  timings.emplace_back("search", c.searched ? seconds_since(started) : 0.0);

  started = Clock::now();
  c.alignment = alignment::align(c.text1, c.text2, c.inputs, c.outcome.chain, c.bound.held_out,
                                 settings.min_move, settings.whitespace, settings.cells);
  c.aligned = true;
  report::Summary& s = c.summary;
  if (c.searched) {
    s.cost = c.outcome.basic ? static_cast<double>(c.outcome.basic_cost) : c.outcome.cost;
    s.goal = std::make_pair(std::int64_t{c.outcome.goal.i}, std::int64_t{c.outcome.goal.j});
  }
  s.mo = c.inputs.mo;
  for (int k = 0; k < 3; ++k) s.coeff[k] = c.inputs.coeff[static_cast<std::size_t>(k)];
  s.nodes_expanded = static_cast<std::int64_t>(c.outcome.nodes_expanded);
  s.candidate_pairings = static_cast<std::int64_t>(c.inputs.candidate_count());
  s.html = settings.html;
  s.minimum_run = c.inputs.minimum_run;
  s.skipped = c.inputs.skipped;
  s.held_out = blocks::pairings(c.bound.held_out);
  s.minimum_move = settings.min_move;
  timings.emplace_back("report", seconds_since(started));
  s.timings = std::move(timings);
  return c;
}

}  // namespace blockalign
