#include "core/comparison.h"

namespace blockalign {

std::int64_t default_minimum_run(units::Kind kind) noexcept {
  return kind == units::Kind::words ? 3 : 1;
}

Comparison compare(std::string_view data1, std::string_view data2, std::string name1,
                   std::string name2, const Settings& settings, const search::Control& control) {
  Comparison c;
  reading::DecodedPair decoded = reading::decode_pair(data1, data2, settings.encoding);
  if (decoded.problem) {
    c.problem = std::move(decoded.problem);
    c.problem_input = decoded.which;
    c.same = decoded.same;
    return c;
  }
  c.text1 = units::cut(std::move(name1), std::move(decoded.texts[0]), settings.kind);
  c.text2 = units::cut(std::move(name2), std::move(decoded.texts[1]), settings.kind);

  c.codes = blocks::codes(c.text1.units, c.text2.units);
  if (settings.runs) {
    const std::int64_t minimum = settings.minimum_run.value_or(default_minimum_run(settings.kind));
    c.runs = blocks::tile_runs(c.codes, minimum);
    c.found = blocks::run_blocks(c.runs, c.codes, c.text1.units, minimum);
  } else {
    c.found = blocks::unit_blocks(c.codes, c.text1.units);
  }
  c.bound = blocks::bounded(c.found, settings.max_pairings);
  c.inputs = blocks::build(c.text1, c.text2, c.bound.searched, c.bound.held_out, settings.coeff,
                           settings.mo);
  if (!c.inputs.skipped) {
    c.outcome = search::run(c.inputs, control);
    c.searched = true;
  }
  return c;
}

}  // namespace blockalign
