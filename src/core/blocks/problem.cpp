#include "core/blocks/problem.h"

#include <algorithm>
#include <cstdint>

#include "cost_arithmetic/native_numbers.h"

namespace blockalign::blocks {

namespace {

using cost::native_search::Buffer;
using cost::native_search::SearchProblem;
using cost::native_search::ShiftedTotals;

bool int32(std::int64_t value, std::int32_t* out) noexcept {
  if (value < INT32_MIN || value > INT32_MAX) return false;
  *out = static_cast<std::int32_t>(value);
  return true;
}

// items[-1], then items[0 .. highest].
bool shifted(const std::vector<std::int64_t>& items, std::int32_t highest, ShiftedTotals* out) {
  if (items.empty() || highest >= static_cast<std::int64_t>(items.size())) return false;
  Buffer<std::int32_t>& s = out->shifted;
  if (!s.assign(static_cast<std::size_t>(highest) + 2, 0) || !int32(items.back(), &s[0])) {
    return false;
  }
  for (std::int32_t x = 0; x <= highest; ++x)
    if (!int32(items[x], &s[x + 1])) return false;
  return true;
}

bool min_max(const std::vector<std::int64_t>& gap, const std::vector<std::int64_t>& rest,
             std::int32_t highest, Buffer<cost::native_search::MinMaxItems>* out) {
  if (highest >= static_cast<std::int64_t>(gap.size()) ||
      !out->assign(static_cast<std::size_t>(highest) + 1, {})) {
    return false;
  }
  for (std::int32_t x = 0; x <= highest; ++x)
    if (!int32(gap[x], &(*out)[x].first) || !int32(rest[x], &(*out)[x].second)) return false;
  return true;
}

bool repetitions(const std::vector<std::int64_t>& sizes, cost::native_search::RangeMax* out) {
  Buffer<std::int64_t> values;
  if (!values.assign(sizes.size(), 0)) return false;
  std::copy(sizes.begin(), sizes.end(), values.data());
  return out->build(values);
}

}  // namespace

float zero_score() noexcept { return cost::narrow_to_single(1.0 / static_cast<double>(INT64_MAX)); }

bool fill_problem(const SearchInputs& in, SearchProblem* problem) {
  SearchProblem& p = *problem;
  p.priced_by_fct_cout = in.mo;
  if (in.keys1.size() >= INT32_MAX || in.keys2.size() >= INT32_MAX) return false;
  p.n1 = static_cast<std::int32_t>(in.keys1.size());
  p.n2 = static_cast<std::int32_t>(in.keys2.size());
  p.text1_is_list = p.text2_is_list = true;

  // One slot and one node per candidate: a block's positions in text 2
  // ascend, none repeated, none below 0.
  const std::size_t nodes = in.candidates.size();
  if (nodes >= INT32_MAX || !p.first_slot.reserve(static_cast<std::size_t>(p.n1) + 1) ||
      !p.positions_ascending.assign(static_cast<std::size_t>(p.n1), 1) ||
      !p.slot_position.resize(nodes) || !p.slot_node.resize(nodes) || !p.node_i.resize(nodes) ||
      !p.node_j.resize(nodes)) {
    return false;
  }
  std::int32_t highest_i = -1, highest_j = -1;
  std::size_t node = 0;
  for (std::int32_t i = 0; i < p.n1; ++i) {
    p.first_slot.push_back(static_cast<std::int32_t>(node));
    for (; node < nodes && in.candidates[node].i == i; ++node) {
      const Candidate& c = in.candidates[node];
      p.slot_position[node] = c.j;
      p.slot_node[node] = static_cast<std::int32_t>(node);
      p.node_i[node] = i;
      p.node_j[node] = c.j;
      highest_i = std::max(highest_i, i);
      highest_j = std::max(highest_j, c.j);
    }
  }
  p.first_slot.push_back(static_cast<std::int32_t>(nodes));
  if (nodes == 0) return true;

  if (p.priced_by_fct_cout) {
    if (!p.diff.resize(nodes)) return false;
    for (std::size_t n = 0; n < nodes; ++n)
      for (int k = 0; k < 6; ++k)
        if (!int32(in.candidates[n].entry[k], &p.diff[n].items[k])) return false;
  } else {
    if (!p.remaining.resize(nodes) || !p.block_count.resize(nodes)) return false;
    for (std::size_t n = 0; n < nodes; ++n) {
      std::int32_t remaining;
      if (!int32(in.candidates[n].entry[0], &remaining)) return false;
      const std::int64_t blocks = in.candidates[n].entry[1];
      p.remaining[n] = remaining;
      p.block_count[n] = blocks >= 0 ? blocks : SearchProblem::kNeverEqual;
    }
  }

  if (!shifted(in.running1, highest_i, &p.t1r) || !shifted(in.running2, highest_j, &p.t2r)) {
    return false;
  }
  if (!p.priced_by_fct_cout) return true;
  if (!shifted(in.before1, highest_i, &p.t1n) || !shifted(in.before2, highest_j, &p.t2n)) {
    return false;
  }
  p.coeffX = cost::narrow_to_single(in.coeff[0]);
  p.coeffY = cost::narrow_to_single(in.coeff[1]);
  p.coeffZ = cost::narrow_to_single(in.coeff[2]);
  if (!int32(in.l_texte1, &p.l_texte1) || !int32(in.l_texte2, &p.l_texte2)) return false;
  if (!min_max(in.gap1, in.rest1, highest_i, &p.min_max1) ||
      !min_max(in.gap2, in.rest2, highest_j, &p.min_max2)) {
    return false;
  }
  if (!repetitions(in.sizes1, &p.repet1) || !repetitions(in.sizes2, &p.repet2)) return false;
  p.zero_score_known = true;
  p.zero_score = zero_score();
  return true;
}

}  // namespace blockalign::blocks
