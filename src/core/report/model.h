// The report model: one comparison's alignment and summary, which every view
// (the in-place view, the summary listing, JSON, the page) renders without
// calling into another, as blockalign/alignment/model.py holds them.
//
// Every unit of both texts has one status: paired (with its partner, in
// order), moved (with its partner, out of order), deleted (text 1) or
// inserted (text 2).  Paired and moved units are shown as runs: units that
// follow each other in both texts, the moved ones numbered (M1, ...) in the
// order of text 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/units/line_compare.h"
#include "core/units/units.h"

namespace blockalign::report {

enum class Status : std::uint8_t { paired, moved, deleted, inserted };

// Pairs (u1, u2) of unit indices, as two columns.
struct UnitPairs {
  std::vector<std::int32_t> first, second;

  std::size_t size() const noexcept { return first.size(); }
  void add_run(std::int32_t start1, std::int32_t start2, std::int32_t length) {
    for (std::int32_t k = 0; k < length; ++k) {
      first.push_back(start1 + k);
      second.push_back(start2 + k);
    }
  }
};

struct Alignment {
  const units::Text* text1 = nullptr;
  const units::Text* text2 = nullptr;
  UnitPairs pairs;  // in text order
  UnitPairs moved;  // in the order of text 1
  std::vector<std::int32_t> deleted, inserted;  // unit indices, in text order
  std::vector<Status> status1, status2;         // one per unit of each text
  std::int64_t block_count1 = 0, block_count2 = 0;  // units of each text that are blocks
  units::Whitespace whitespace;
};

// A run of paired or moved units, one after the other in both texts: what
// the reports show as one entry and the page as one row.
struct Run {
  Status status = Status::paired;  // paired or moved
  std::int32_t first1 = 0, first2 = 0, length = 0;
  std::int32_t tag = 0;  // a moved run's number, from 1 in the order of text 1; 0 when paired
};

struct Summary {
  // Both none when the search was skipped, `skipped` saying why.  With `mo`
  // false the cost is the basic cost, an integer (which Python keeps as an int).
  std::optional<double> cost;
  std::optional<std::pair<std::int64_t, std::int64_t>> goal;
  bool mo = true;
  double coeff[3] = {1, 0, 0};
  std::int64_t nodes_expanded = 0;
  // Both none unless the search's messages were counted.
  std::optional<std::int64_t> selections, candidates_evaluated;
  std::int64_t candidate_pairings = 0;
  // Seconds per phase, in the order the phases ran ("read", "blocks",
  // "inputs", "search", "report").
  std::vector<std::pair<std::string, double>> timings;
  std::optional<std::string> html;
  std::optional<std::int64_t> minimum_run;  // none: blocks of one unit
  std::optional<std::string> skipped;      // why there was no search to run
  std::int64_t held_out = 0;   // candidate pairings of the blocks held out of the search
  std::int64_t minimum_move = 0;
};

}  // namespace blockalign::report
