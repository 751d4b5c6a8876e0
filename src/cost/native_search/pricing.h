// How the native search prices a candidate pairing (i, j) reached from the
// node being expanded, (k, l): with fct_cout's arithmetic (MO true), or with
// the search's basic cost (MO false).  Each gives the candidate's value or
// false where the host's operations would fail or give what the native
// search cannot reproduce; the search then gives its run up.
#pragma once

#include <cstdint>

#include "cost_arithmetic/node_steps.h"
#include "native_search/search_problem.h"

namespace cost::native_search {

// A node's value (cost, predecessor, record) as fct_cout returns it.
struct FctCoutValue {
  float cost;
  std::int32_t parent;  // node id of the predecessor, -1 for the root
  std::uint32_t parent_generation;
  std::int32_t record[kRecordSize];
};

// (cout, best, cF) of the basic cost.
struct BasicValue {
  std::int64_t cost;  // cout
  std::int64_t record;  // cF
  std::int32_t parent;
  // Which of the predecessor's key objects `best` was: a node re-enters the
  // open set under a new key each time it is reopened.
  std::uint32_t parent_generation;
};

class FctCoutPricing {
 public:
  using Value = FctCoutValue;
  using Cost = double;

  explicit FctCoutPricing(const SearchProblem& problem) noexcept : p_(problem) {}

  static Value root_value() noexcept { return Value{0.0f, -1, 0, {}}; }
  static Cost cost_of(const Value& value) noexcept { return value.cost; }
  static std::int64_t block_count(const SearchProblem& p, std::int32_t node) noexcept {
    return p.diff[node].items[kNbBlocsDiffSym];
  }

  bool price(std::int32_t k, std::int32_t l, const Value& parent, std::int32_t i, std::int32_t j,
             std::int32_t node, Value* out) const noexcept {
    const SearchProblem& p = p_;
    const std::int32_t* r = parent.record;
    std::int32_t* c = out->record;
    if (!two_text_total(r[kCumulINV], p.t1r[i], p.t1r[i - 1], p.t2r[j], p.t2r[j - 1],
                        &c[kCumulINV]) ||
        !two_text_total(r[kCumulMOV], p.t1r[i - 1], p.t1r[k], p.t2r[j - 1], p.t2r[l],
                        &c[kCumulMOV]) ||
        !one_text_total(r[kCumulINS], p.t2n[j], p.t2n[l], &c[kCumulINS]) ||
        !one_text_total(r[kCumulSUP], p.t1n[i], p.t1n[k], &c[kCumulSUP])) {
      return false;
    }
    c[kCumulREP] = r[kCumulREP];
    const std::int32_t* d = p.diff[node].items;

    float f_x;
    if (!text_score(c[kCumulMOV], d[kDifferenceSym], p.l_texte1, p.l_texte2, &f_x) ||
        !larger_repetition(p.repet1.at(i), r[kInvMax], &c[kInvMax])) {
      return false;
    }
    std::int32_t gap1, gap2, max1 = 0, max2 = 0;
    if (!passed_gap(i, k, "i - k - 1", &gap1) || !passed_gap(j, l, "j - l - 1", &gap2)) {
      return false;
    }
    if (gap1 > 0 && !p.repet1.max_of(k + 1, i, &max1)) return false;
    if (gap2 > 0 && !p.repet2.max_of(l + 1, j, &max2)) return false;
    c[kMovMax] = largest_of(r[kMovMax], max1, max2);

    float f_yINV, f_yMOV;
    TableScores tables;
    const MinMaxItems& m1 = p.min_max1[i];
    const MinMaxItems& m2 = p.min_max2[j];
    if (!child_counts(r, k, l, i, j, gap1 > 0 ? gap1 : 0, gap2 > 0 ? gap2 : 0, c) ||
        !paired_score(c, d[kInvMinAfter], &f_yINV) ||
        !moved_score(c, d[kMovMinAfter], &f_yMOV) ||
        !plain_table_scores(c, d[kMovMinAfter], m1.first, m1.second, m2.first, m2.second,
                            &tables)) {
      return false;
    }
    float f_temp = weighted_score(f_x, f_yINV, f_yMOV, tables, p.coeffX, p.coeffY, p.coeffZ);
    if (is_zero_score(f_temp)) {
      if (!p.zero_score_known) return false;
      f_temp = p.zero_score;
      if (is_zero_score(f_temp)) return false;
    }
    float f = reciprocal_cost(f_temp);
    // A NaN cost compares false both ways, which no priority order mirrors.
    if (f != f) return false;
    out->cost = f;
    return true;
  }

 private:
  const SearchProblem& p_;
};

class BasicPricing {
 public:
  using Value = BasicValue;
  using Cost = std::int64_t;

  explicit BasicPricing(const SearchProblem& problem) noexcept : p_(problem) {}

  static Value root_value() noexcept { return Value{0, 0, -1, 0}; }
  static Cost cost_of(const Value& value) noexcept { return value.cost; }
  static std::int64_t block_count(const SearchProblem& p, std::int32_t node) noexcept {
    return p.block_count[node];
  }

  // cF = parent's cF plus the repeated blocks the step passes over, and
  // cout = cF + diffSym[(i, j)][0], exact as the host's ints.
  bool price(std::int32_t k, std::int32_t l, const Value& parent, std::int32_t i, std::int32_t j,
             std::int32_t node, Value* out) const noexcept {
    const SearchProblem& p = p_;
    std::int64_t passed = (p.t1r[i - 1] - p.t1r[k]) + (p.t2r[j - 1] - p.t2r[l]);
    return !__builtin_add_overflow(parent.record, passed, &out->record) &&
           !__builtin_add_overflow(out->record, p.remaining[node], &out->cost);
  }

 private:
  const SearchProblem& p_;
};

}  // namespace cost::native_search
