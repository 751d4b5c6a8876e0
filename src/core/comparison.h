// One comparison through the native core's stages: the two texts' bytes
// read and cut into units, the blocks and the bound, the search's inputs,
// the search's chain of pairings, and the alignment with its summary (the
// report model, as blockalign/comparison.py's compare fills it).  Each
// stage's result is kept, for the views and for the tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/alignment/align.h"
#include "core/blocks/inputs.h"
#include "core/blocks/runs.h"
#include "core/reading/decoding.h"
#include "core/report/model.h"
#include "core/search/search.h"
#include "core/units/line_compare.h"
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
  // The letters and digits a moved run needs to be reported as one (0:
  // every move), and by lines how lines compare.
  std::int64_t min_move = alignment::kDefaultMinMove;
  units::Whitespace whitespace;
  alignment::CellBounds cells;
  std::optional<std::string> html;  // where the page goes, for the summary
};

// The shortest run that makes a block, by unit (see blockalign/options.py).
std::int64_t default_minimum_run(units::Kind kind) noexcept;

// Every stage's result (see Comparison).
struct ComparisonStages {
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
  // The report model, once the search is done or skipped (not after a
  // search that stopped or that the core cannot run: see outcome.status).
  bool aligned = false;
  report::Alignment alignment;
  report::Summary summary;
};

// The alignment points at the comparison's own texts, wherever it moves.
struct Comparison : ComparisonStages {
  Comparison() = default;
  Comparison(Comparison&& other) noexcept : ComparisonStages(std::move(other)) { point_at_texts(); }
  Comparison& operator=(Comparison&& other) noexcept {
    ComparisonStages::operator=(std::move(other));
    point_at_texts();
    return *this;
  }
  Comparison(const Comparison&) = delete;
  Comparison& operator=(const Comparison&) = delete;

 private:
  void point_at_texts() noexcept {
    if (!aligned) return;
    alignment.text1 = &text1;
    alignment.text2 = &text2;
  }
};

// Compares the texts of bytes `data1` and `data2`, named `name1` and `name2`.
Comparison compare(std::string_view data1, std::string_view data2, std::string name1,
                   std::string name2, const Settings& settings,
                   const search::Control& control = {});

}  // namespace blockalign
