#include "core/alignment/in_order.h"

#include <algorithm>

namespace blockalign::alignment {

namespace {

// A longest common subsequence by the full table, row by row over `a` (the
// shorter list; its cells, at most its length, are 16 bits when they fit): in
// row i, cell j is the longest of the cell above, the one to its left and,
// where a[i] equals b[j], the one above-left plus one.  Read back from the
// last cell, a match is taken first, then the cell above when it is as
// long as the one to the left.
template <class Cell>
void table(const std::int32_t* a, std::size_t n, const std::int32_t* b, std::size_t m,
           bool turned, std::size_t offset, std::vector<IndexPair>& pairs) {
  const std::size_t width = m + 1;
  std::vector<Cell> cells((n + 1) * width, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const Cell* above = &cells[i * width];
    Cell* row = &cells[(i + 1) * width];
    const std::int32_t value = a[i];
    Cell running = 0;
    for (std::size_t j = 0; j < m; ++j) {
      Cell cell = above[j + 1];
      if (b[j] == value && Cell(above[j] + 1) > cell) cell = Cell(above[j] + 1);
      if (cell > running) running = cell;
      row[j + 1] = running;
    }
  }
  const std::size_t first = pairs.size();
  std::size_t i = n, j = m;
  while (i && j) {
    if (a[i - 1] == b[j - 1]) {
      --i;
      --j;
      if (turned)
        pairs.emplace_back(static_cast<std::int32_t>(offset + j), static_cast<std::int32_t>(offset + i));
      else
        pairs.emplace_back(static_cast<std::int32_t>(offset + i), static_cast<std::int32_t>(offset + j));
    } else if (cells[(i - 1) * width + j] >= cells[i * width + j - 1]) {
      --i;
    } else {
      --j;
    }
  }
  std::reverse(pairs.begin() + static_cast<std::ptrdiff_t>(first), pairs.end());
}

void table(const std::int32_t* a, std::size_t n, const std::int32_t* b, std::size_t m,
           bool turned, std::size_t offset, std::vector<IndexPair>& pairs) {
  if (n < 0xFFFF)
    table<std::uint16_t>(a, n, b, m, turned, offset, pairs);
  else
    table<std::uint32_t>(a, n, b, m, turned, offset, pairs);
}

}  // namespace

std::vector<IndexPair> common_subsequence(const std::int32_t* a, std::size_t n,
                                          const std::int32_t* b, std::size_t m,
                                          CellBudget& budget) {
  std::size_t head = 0;
  while (head < n && head < m && a[head] == b[head]) ++head;
  std::size_t tail = 0;
  while (tail < n - head && tail < m - head && a[n - 1 - tail] == b[m - 1 - tail]) ++tail;
  std::vector<IndexPair> pairs;
  pairs.reserve(head + tail);
  for (std::size_t k = 0; k < head; ++k)
    pairs.emplace_back(static_cast<std::int32_t>(k), static_cast<std::int32_t>(k));
  const std::size_t middle_a = n - head - tail, middle_b = m - head - tail;
  const auto size = static_cast<std::int64_t>(middle_a) * static_cast<std::int64_t>(middle_b);
  if (size && size <= std::min(budget.gap, budget.left)) {
    budget.left -= size;
    if (middle_a > middle_b)
      table(b + head, middle_b, a + head, middle_a, true, head, pairs);
    else
      table(a + head, middle_a, b + head, middle_b, false, head, pairs);
  }
  for (std::size_t k = 0; k < tail; ++k)
    pairs.emplace_back(static_cast<std::int32_t>(n - tail + k),
                       static_cast<std::int32_t>(m - tail + k));
  return pairs;
}

std::vector<std::int32_t> gaps_of(const std::vector<Span>& paired, bool second,
                                  const std::vector<std::int32_t>& positions) {
  std::vector<std::int32_t> starts;
  starts.reserve(paired.size());
  for (const Span& s : paired) starts.push_back(second ? s.start2 : s.start1);
  std::vector<std::int32_t> gaps;
  gaps.reserve(positions.size());
  for (std::int32_t position : positions)
    gaps.push_back(static_cast<std::int32_t>(
        std::upper_bound(starts.begin(), starts.end(), position) - starts.begin()));
  return gaps;
}

}  // namespace blockalign::alignment
