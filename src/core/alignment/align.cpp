#include "core/alignment/align.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/alignment/edges.h"
#include "core/alignment/letters.h"
#include "core/alignment/spans.h"
#include "core/alignment/unit_keys.h"

namespace blockalign::alignment {

namespace {

// A block left out of the pairing: its first unit, its units and its key.
struct LeftBlock {
  std::int32_t start, length, key;
};

bool by_start(const LeftBlock& a, const LeftBlock& b) noexcept { return a.start < b.start; }

// The paired spans of lines cut where a line is not the same in both texts:
// those lines are left out, to be deleted and inserted.
std::vector<Span> same_lines_only(const units::Text& text1, const units::Text& text2,
                                  const std::vector<Span>& paired,
                                  const units::Whitespace& whitespace) {
  std::vector<Span> kept;
  kept.reserve(paired.size());
  const auto line1 = [&](std::int32_t unit) {
    return line_of(text1.units, static_cast<std::size_t>(unit));
  };
  const auto line2 = [&](std::int32_t unit) {
    return line_of(text2.units, static_cast<std::size_t>(unit));
  };
  for (const Span& s : paired) {
    const std::size_t first1 = line1(s.start1), first2 = line2(s.start2);
    const auto last = static_cast<std::size_t>(s.length - 1);
    if (line1(s.start1 + s.length - 1) - first1 == last &&
        line2(s.start2 + s.length - 1) - first2 == last &&
        units::same_lines(text1, first1, text2, first2, static_cast<std::size_t>(s.length),
                          whitespace)) {
      kept.push_back(s);  // the common case: one comparison
      continue;
    }
    std::int32_t run = 0;
    for (std::int32_t k = 0; k <= s.length; ++k) {
      if (k < s.length &&
          units::same_lines(text1, line1(s.start1 + k), text2, line2(s.start2 + k), 1,
                            whitespace)) {
        ++run;
        continue;
      }
      if (run) kept.push_back({s.start1 + k - run, s.start2 + k - run, run});
      run = 0;
    }
  }
  return kept;
}

// Blocks left out of the pairing, in text order: the k-th copy of a block
// in text 1 moved to its k-th copy in text 2.
std::vector<Span> moves(const std::vector<LeftBlock>& left1, const std::vector<LeftBlock>& left2) {
  std::unordered_map<std::int32_t, std::vector<std::int32_t>> spare2;
  for (const LeftBlock& b : left2) spare2[b.key].push_back(b.start);
  std::unordered_map<std::int32_t, std::size_t> taken;
  std::vector<Span> moved;
  for (const LeftBlock& b : left1) {
    const auto spare = spare2.find(b.key);
    if (spare == spare2.end()) continue;
    std::size_t& n = taken[b.key];
    if (n < spare->second.size()) moved.push_back({b.start, spare->second[n++], b.length});
  }
  return moved;
}

// The units left deleted and inserted, paired where they stand in order: in
// each gap between paired runs, those of both texts whose keys are equal,
// along a longest common subsequence.  Units with no unit of the same
// family in their gap in the other text are left out first, all gaps at
// once, so that gaps with nothing to pair cost nothing.
std::vector<Span> in_gaps(const std::vector<Span>& paired, const Statuses& status1,
                          const Statuses& status2, UnitKeys& keys, CellBudget& budget) {
  std::vector<std::int32_t> free1 = indices(status1, Status::deleted);
  std::vector<std::int32_t> free2 = indices(status2, Status::inserted);
  if (free1.empty() || free2.empty()) return {};
  const std::vector<std::int32_t> gaps1 = gaps_of(paired, false, free1);
  const std::vector<std::int32_t> gaps2 = gaps_of(paired, true, free2);
  const auto gap_and_family = [&keys](int side, std::int32_t gap, std::int32_t unit) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(gap)) << 32 |
           static_cast<std::uint32_t>(keys.family(side, static_cast<std::size_t>(unit)));
  };
  std::vector<std::uint64_t> both1(free1.size()), both2(free2.size());
  for (std::size_t k = 0; k < free1.size(); ++k) both1[k] = gap_and_family(0, gaps1[k], free1[k]);
  for (std::size_t k = 0; k < free2.size(); ++k) both2[k] = gap_and_family(1, gaps2[k], free2[k]);
  const std::unordered_set<std::uint64_t> in1(both1.begin(), both1.end());
  const std::unordered_set<std::uint64_t> in2(both2.begin(), both2.end());
  const auto keep = [](std::vector<std::int32_t>& units, const std::vector<std::uint64_t>& both,
                       const std::unordered_set<std::uint64_t>& other) {
    std::size_t out = 0;
    for (std::size_t k = 0; k < units.size(); ++k)
      if (other.count(both[k])) units[out++] = units[k];
    units.resize(out);
  };
  keep(free1, both1, in2);
  keep(free2, both2, in1);
  if (free1.empty()) return {};
  const std::vector<IndexPair> matched = in_order(
      paired, free1, free2,
      [&](std::size_t k) { return keys.key(0, static_cast<std::size_t>(free1[k])); },
      [&](std::size_t k) { return keys.key(1, static_cast<std::size_t>(free2[k])); }, budget);
  std::vector<Span> restored;
  restored.reserve(matched.size());
  for (const IndexPair& p : matched)
    restored.push_back({free1[static_cast<std::size_t>(p.first)],
                        free2[static_cast<std::size_t>(p.second)], 1});
  return restored;
}

}  // namespace

report::Alignment align(const units::Text& text1, const units::Text& text2,
                        const blocks::SearchInputs& built,
                        const std::vector<search::Pairing>& chain, const blocks::Blocks& held_out,
                        std::int64_t min_move, const units::Whitespace& whitespace,
                        const CellBounds& bounds) {
  CellBudget budget(bounds);
  std::vector<Span> paired;
  paired.reserve(chain.size());
  std::vector<bool> chained1(built.keys1.size()), chained2(built.keys2.size());
  for (const search::Pairing& p : chain) {
    const auto i = static_cast<std::size_t>(p.i), j = static_cast<std::size_t>(p.j);
    paired.push_back({built.blocks1[i], built.blocks2[j], built.lengths1[i]});
    chained1[i] = true;
    chained2[j] = true;
  }
  std::vector<LeftBlock> left1, left2;
  for (std::size_t i = 0; i < built.keys1.size(); ++i)
    if (!chained1[i]) left1.push_back({built.blocks1[i], built.lengths1[i], built.keys1[i]});
  for (std::size_t j = 0; j < built.keys2.size(); ++j)
    if (!chained2[j]) left2.push_back({built.blocks2[j], built.lengths2[j], built.keys2[j]});
  std::int64_t held_count1 = 0, held_count2 = 0;
  if (!held_out.keys1.empty()) {
    held_count1 = static_cast<std::int64_t>(held_out.keys1.size());
    held_count2 = static_cast<std::int64_t>(held_out.keys2.size());
    const std::vector<IndexPair> matched = in_order(
        paired, held_out.starts1, held_out.starts2,
        [&](std::size_t k) { return held_out.keys1[k]; },
        [&](std::size_t k) { return held_out.keys2[k]; }, budget);
    std::vector<bool> taken1(held_out.keys1.size()), taken2(held_out.keys2.size());
    for (const IndexPair& p : matched) {
      const auto a = static_cast<std::size_t>(p.first), b = static_cast<std::size_t>(p.second);
      taken1[a] = true;
      taken2[b] = true;
      paired.push_back({held_out.starts1[a], held_out.starts2[b], held_out.lengths1[a]});
    }
    std::sort(paired.begin(), paired.end());
    for (std::size_t a = 0; a < held_out.keys1.size(); ++a)
      if (!taken1[a]) left1.push_back({held_out.starts1[a], held_out.lengths1[a], held_out.keys1[a]});
    for (std::size_t b = 0; b < held_out.keys2.size(); ++b)
      if (!taken2[b]) left2.push_back({held_out.starts2[b], held_out.lengths2[b], held_out.keys2[b]});
    std::sort(left1.begin(), left1.end(), by_start);
    std::sort(left2.begin(), left2.end(), by_start);
  }

  if (text1.kind == units::Kind::lines) paired = same_lines_only(text1, text2, paired, whitespace);
  std::vector<Span> moved = moves(left1, left2);
  Letters letters(text1.units);
  if (min_move > 0) moved = worth_reading(moved, letters, min_move);

  report::Alignment alignment;
  alignment.text1 = &text1;
  alignment.text2 = &text2;
  alignment.whitespace = whitespace;
  Statuses& status1 = alignment.status1;
  Statuses& status2 = alignment.status2;
  status1.assign(text1.units.size(), Status::deleted);
  status2.assign(text2.units.size(), Status::inserted);
  const auto mark = [&](const std::vector<Span>& spans, Status status) {
    for (const Span& s : spans) {
      set_run(status1, s.start1, s.length, status);
      set_run(status2, s.start2, s.length, status);
    }
  };
  mark(paired, Status::paired);
  mark(moved, Status::moved);
  UnitKeys keys(text1, text2, whitespace);
  if (!moved.empty()) {
    Settled settled =
        settle_edges(text1, text2, paired, moved, status1, status2, keys, letters, min_move);
    paired = std::move(settled.paired);
    moved = std::move(settled.moved);
  }
  const std::vector<Span> restored = in_gaps(paired, status1, status2, keys, budget);
  if (!restored.empty()) {
    mark(restored, Status::paired);
    paired.insert(paired.end(), restored.begin(), restored.end());
    std::sort(paired.begin(), paired.end());
  }
  alignment.pairs = units_of(paired);
  alignment.moved = units_of(moved);
  alignment.deleted = indices(status1, Status::deleted);
  alignment.inserted = indices(status2, Status::inserted);
  alignment.block_count1 = static_cast<std::int64_t>(built.keys1.size()) + held_count1;
  alignment.block_count2 = static_cast<std::int64_t>(built.keys2.size()) + held_count2;
  return alignment;
}

}  // namespace blockalign::alignment
