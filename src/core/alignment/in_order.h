// Items of both texts outside the paired runs paired where they stand in
// order: in each gap between paired runs, along a longest common
// subsequence of their keys, its table within bounds on its cells.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/alignment/spans.h"

namespace blockalign::alignment {

// The cells of one gap's table, and of all of them in one alignment: about
// 16 MB and a fraction of a second at most in the Python pipeline.
struct CellBounds {
  std::int64_t gap = 4'000'000;
  std::int64_t all = 40'000'000;
};

// What is left of the alignment's cells, and the bound of one table.
struct CellBudget {
  std::int64_t gap, left;
  explicit CellBudget(const CellBounds& bounds) : gap(bounds.gap), left(bounds.all) {}
};

using IndexPair = std::pair<std::int32_t, std::int32_t>;

// Index pairs of a longest common subsequence of `a` and `b` (items equal
// when their numbers are): their common start and end, and between them
// the subsequence the full table gives, when its cells stay within the
// budget (which they are taken from).  The tie-breaks are those of
// alignment/align.py's _common_subsequence.
std::vector<IndexPair> common_subsequence(const std::int32_t* a, std::size_t n,
                                          const std::int32_t* b, std::size_t m,
                                          CellBudget& budget);

// Items of each text at `positions1` and `positions2` (in text order,
// outside the `paired` spans, which are in order in both texts), item k's
// key `key1(k)` or `key2(k)` (numbers, equal for equal keys): the index
// pairs of the items with equal keys that stand in the same gap between
// paired spans, in the same order.  Keys are asked for only in gaps where
// both texts have items.
template <class Key1, class Key2>
std::vector<IndexPair> in_order(const std::vector<Span>& paired,
                                const std::vector<std::int32_t>& positions1,
                                const std::vector<std::int32_t>& positions2, Key1&& key1,
                                Key2&& key2, CellBudget& budget);

// The gap of each position: how many spans start at or before it.
std::vector<std::int32_t> gaps_of(const std::vector<Span>& paired, bool second,
                                  const std::vector<std::int32_t>& positions);

template <class Key1, class Key2>
std::vector<IndexPair> in_order(const std::vector<Span>& paired,
                                const std::vector<std::int32_t>& positions1,
                                const std::vector<std::int32_t>& positions2, Key1&& key1,
                                Key2&& key2, CellBudget& budget) {
  const std::vector<std::int32_t> gaps1 = gaps_of(paired, false, positions1);
  const std::vector<std::int32_t> gaps2 = gaps_of(paired, true, positions2);
  std::vector<IndexPair> matched;
  std::vector<std::int32_t> a, b;
  // Both lists of gaps ascend: walk them together, gap by gap.
  std::size_t first1 = 0, first2 = 0;
  while (first1 < gaps1.size() && first2 < gaps2.size()) {
    if (gaps1[first1] != gaps2[first2]) {
      std::size_t& behind = gaps1[first1] < gaps2[first2] ? first1 : first2;
      const std::vector<std::int32_t>& gaps = &behind == &first1 ? gaps1 : gaps2;
      const std::int32_t gap = gaps[behind];
      while (behind < gaps.size() && gaps[behind] == gap) ++behind;
      continue;
    }
    const std::int32_t gap = gaps1[first1];
    std::size_t end1 = first1, end2 = first2;
    while (end1 < gaps1.size() && gaps1[end1] == gap) ++end1;
    while (end2 < gaps2.size() && gaps2[end2] == gap) ++end2;
    a.clear();
    b.clear();
    for (std::size_t k = first1; k < end1; ++k) a.push_back(key1(k));
    for (std::size_t k = first2; k < end2; ++k) b.push_back(key2(k));
    for (const IndexPair& p : common_subsequence(a.data(), a.size(), b.data(), b.size(), budget))
      matched.emplace_back(static_cast<std::int32_t>(first1) + p.first,
                           static_cast<std::int32_t>(first2) + p.second);
    first1 = end1;
    first2 = end2;
  }
  return matched;
}

}  // namespace blockalign::alignment
