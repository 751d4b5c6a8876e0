// One comparison through the stages the native core has so far: the two
// texts' bytes read and cut into units, the blocks and the bound, the
// search's inputs, and the search's chain of pairings.  Each stage's result
// is kept, for the stages after the search and for the tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/blocks/inputs.h"
#include "core/blocks/runs.h"
#include "core/reading/decoding.h"
#include "core/search/search.h"
#include "core/units/units.h"

namespace blockalign {

struct Settings {
  units::Kind kind = units::Kind::lines;
  bool runs = true;  // blocks are runs; else every unit in both texts is one
  // The shortest run; by default the unit's own (default_minimum_run).
  std::optional<std::int64_t> minimum_run;
  bool mo = true;  // priced by fct_cout; else the search's basic cost
  blocks::Weights coeff = blocks::kDefaultWeights;
  const reading::GivenEncoding* encoding = nullptr;
  std::int64_t max_pairings = blocks::kMaxPairings;
};

// The shortest run that makes a block, by unit (see blockalign/options.py).
std::int64_t default_minimum_run(units::Kind kind) noexcept;

struct Comparison {
  // A problem with the input named by `problem_input` (0 or 1): the
  // comparison stops there.
  std::optional<reading::InputProblem> problem;
  int problem_input = -1;
  std::optional<bool> same;  // for binary content: whether both are the same bytes

  units::Text text1, text2;
  blocks::UnitCodes codes;
  std::vector<blocks::Run> runs;  // as the tiling chose them, for blocks that are runs
  blocks::Blocks found;           // every block
  blocks::Bounded bound;          // those searched, and those held out
  blocks::SearchInputs inputs;
  search::Outcome outcome;  // with no search to run (inputs.skipped), nothing
  bool searched = false;
};

// Compares the texts of bytes `data1` and `data2`, named `name1` and `name2`.
Comparison compare(std::string_view data1, std::string_view data2, std::string name1,
                   std::string name2, const Settings& settings,
                   const search::Control& control = {});

}  // namespace blockalign
