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

// fct_cout's arithmetic, the parts fixed by the node being expanded and by
// the candidate's block of text 1 worked out once for all the candidates
// that share them.  kY and kZ say whether the scores f_y and f_z need their
// values (their weight is not zero) or their checks alone.
template <bool kY, bool kZ>
class FctCoutPricing {
 public:
  using Value = FctCoutValue;
  using Cost = double;

  struct Parent {
    std::int32_t k, l;
    const std::int32_t* record;
    std::int64_t t1r_k, t1n_k, t2r_l, t2n_l;
  };

  struct Block {
    std::int32_t i;
    std::int64_t t1r_i, t1r_before_i;
    std::int32_t cumul_sup, inv_max, gap1, max1;
    float f_ySUP;
  };

  explicit FctCoutPricing(const SearchProblem& problem) noexcept : p_(problem) {}

  static Value root_value() noexcept { return Value{0.0f, -1, 0, {}}; }
  static Cost cost_of(const Value& value) noexcept { return value.cost; }
  static std::int64_t block_count(const SearchProblem& p, std::int32_t node) noexcept {
    return p.diff[node].items[kNbBlocsDiffSym];
  }

  Parent parent(std::int32_t k, std::int32_t l, const Value& value) const noexcept {
    return Parent{k, l, value.record, p_.t1r[k], p_.t1n[k], p_.t2r[l], p_.t2n[l]};
  }

  bool block(const Parent& parent, std::int32_t i, Block* b) const noexcept {
    const SearchProblem& p = p_;
    const std::int32_t* r = parent.record;
    b->i = i;
    b->t1r_i = p.t1r[i];
    b->t1r_before_i = p.t1r[i - 1];
    b->max1 = 0;
    std::int32_t nb_sup;
    const MinMaxItems& m1 = p.min_max1[i];
    return one_text_total(r[kCumulSUP], p.t1n[i], parent.t1n_k, &b->cumul_sup) &&
           larger_repetition(p.repet1.at(i), r[kInvMax], &b->inv_max) &&
           passed_gap(i, parent.k, "i - k - 1", &b->gap1) &&
           (b->gap1 <= 0 || p.repet1.max_of(parent.k + 1, i, &b->max1)) &&
           advanced_positions(r[kNbSUP], i, parent.k, "i - k", "nbSUP", &nb_sup) &&
           text_table_score<kY>(b->cumul_sup, nb_sup, m1.first, m1.second, &b->f_ySUP);
  }

  bool price(const Parent& parent, const Block& b, std::int32_t j, std::int32_t node,
             Value* out) const noexcept {
    const SearchProblem& p = p_;
    const std::int32_t k = parent.k, l = parent.l, i = b.i;
    const std::int32_t* r = parent.record;
    std::int32_t* c = out->record;
    const std::int64_t t2r_before_j = p.t2r[j - 1];
    if (!two_text_total(r[kCumulINV], b.t1r_i, b.t1r_before_i, p.t2r[j], t2r_before_j,
                        &c[kCumulINV]) ||
        !two_text_total(r[kCumulMOV], b.t1r_before_i, parent.t1r_k, t2r_before_j, parent.t2r_l,
                        &c[kCumulMOV]) ||
        !one_text_total(r[kCumulINS], p.t2n[j], parent.t2n_l, &c[kCumulINS])) {
      return false;
    }
    c[kCumulSUP] = b.cumul_sup;
    c[kCumulREP] = r[kCumulREP];
    c[kInvMax] = b.inv_max;
    const std::int32_t* d = p.diff[node].items;

    float f_x;
    std::int32_t gap2, max2 = 0;
    if (!text_score(c[kCumulMOV], d[kDifferenceSym], p.l_texte1, p.l_texte2, &f_x) ||
        !passed_gap(j, l, "j - l - 1", &gap2) ||
        (gap2 > 0 && !p.repet2.max_of(l + 1, j, &max2))) {
      return false;
    }
    c[kMovMax] = largest_of(r[kMovMax], b.max1, max2);

    float f_yINV, f_yMOV;
    TableScores tables;
    tables.f_ySUP = b.f_ySUP;
    const MinMaxItems& m1 = p.min_max1[i];
    const MinMaxItems& m2 = p.min_max2[j];
    if (!child_counts(r, k, l, i, j, b.gap1 > 0 ? b.gap1 : 0, gap2 > 0 ? gap2 : 0, c) ||
        !paired_score<kY>(c, d[kInvMinAfter], &f_yINV) ||
        !moved_score<kY>(c, d[kMovMinAfter], &f_yMOV) ||
        !text_table_score<kY>(c[kCumulINS], c[kNbINS], m2.first, m2.second, &tables.f_yINS) ||
        !shared_table_scores<kY, kZ>(c, d[kMovMinAfter], m1.first, m1.second, m2.first,
                                     m2.second, &tables)) {
      return false;
    }
    // A score computed for its checks alone is 0.0 here; its weight is
    // zero, so it adds a zero either way.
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

  struct Parent {
    std::int32_t k, l;
    std::int64_t record, t1r_k, t2r_l;
  };
  struct Block {
    std::int64_t passed1;  // T1R[i - 1] - T1R[k]
  };

  explicit BasicPricing(const SearchProblem& problem) noexcept : p_(problem) {}

  static Value root_value() noexcept { return Value{0, 0, -1, 0}; }
  static Cost cost_of(const Value& value) noexcept { return value.cost; }
  static std::int64_t block_count(const SearchProblem& p, std::int32_t node) noexcept {
    return p.block_count[node];
  }

  Parent parent(std::int32_t k, std::int32_t l, const Value& value) const noexcept {
    return Parent{k, l, value.record, p_.t1r[k], p_.t2r[l]};
  }

  bool block(const Parent& parent, std::int32_t i, Block* b) const noexcept {
    b->passed1 = p_.t1r[i - 1] - parent.t1r_k;
    return true;
  }

  // cF = the parent's cF plus the repeated blocks the step passes over, and
  // cout = cF + diffSym[(i, j)][0], exact as the host's ints.
  bool price(const Parent& parent, const Block& b, std::int32_t j, std::int32_t node,
             Value* out) const noexcept {
    std::int64_t passed = b.passed1 + (p_.t2r[j - 1] - parent.t2r_l);
    return !__builtin_add_overflow(parent.record, passed, &out->record) &&
           !__builtin_add_overflow(out->record, p_.remaining[node], &out->cost);
  }

 private:
  const SearchProblem& p_;
};

}  // namespace cost::native_search
