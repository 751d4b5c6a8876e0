// How the native search prices a candidate pairing (i, j) reached from the
// node being expanded, (k, l): with fct_cout's arithmetic (MO true), or with
// the search's basic cost (MO false).  Each gives the candidate's value or
// false where the host's operations would fail or give what the native
// search cannot reproduce; the search then gives its run up.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "cost_arithmetic/node_steps.h"
#include "native_search/search_problem.h"

namespace cost::native_search {

// A node's value (cost, predecessor, record) as fct_cout returns it.
struct FctCoutValue {
  float cost;
  std::int32_t parent;  // node id of the predecessor, -1 for the root
  std::uint32_t parent_generation;
  std::int32_t record[kRecordSize];
  // The record is still to be worked out: it holds the node's cumulMOV and
  // the predecessor's other fields (see FctCoutPricing::defer_record).
  bool record_deferred;
};

// (cout, best, cF) of the basic cost: cout is the node's cost, kept by the
// search, and cF = cout - diffSym[(i, j)][0].
struct BasicValue {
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
    std::int32_t record[kRecordSize];  // a copy, read where the thread pricing keeps it
    std::int64_t t1r_k, t1n_k, t2r_l, t2n_l;
    bool bounded;  // no range check of its steps can fail (see prepare)
  };

  struct Block {
    std::int32_t i;
    std::int64_t t1r_i, t1r_before_i;
    std::int32_t cumul_sup, inv_max, gap1, max1;
    float f_ySUP;
  };

  // Candidates are priced a batch at a time, then merged in the same order:
  // keeping the long chains of divisions apart from the merges' branches
  // lets the processor overlap the candidates' chains.
  static constexpr bool kBatched = true;
  // With f_y and f_z weighted zero, the cost depends on cumulMOV and
  // differenceSym alone; where no range check can fail either (a bounded
  // parent), the only fault the record's other steps can meet is f_yINV's
  // zero divisor, known from the block and the diffSym entry.  The search
  // then prices the cost first, and works the rest of the record out only
  // for a value that is read: a node expanded or closed at the end.
  static constexpr bool kCostFirst = !kY && !kZ;
  static bool cost_first(const Parent& parent) noexcept { return kCostFirst && parent.bounded; }

  // What a candidate's cost, priced first, leaves for its record.
  struct CostFirst {
    std::int32_t cumul_mov;
    float cost;
  };
  // Expansions of this many candidate slots or more are shared among
  // threads: below it, posting to the helpers and gathering their results
  // take longer than the pricing they take over (measured at 1,000 lines,
  // from 256 to 512: 384 and below 5 % faster than 512, the helpers
  // watching for work through the search).
  static constexpr std::size_t kSharedFrom = 384;

  explicit FctCoutPricing(const SearchProblem& problem) noexcept : p_(problem) {}

  bool prepare() noexcept {
    inputs_bounded_ = inputs_within(kBound);
    if constexpr (kY || kZ) {
      return true;
    } else {
      return by_moved_text_.assign(moved_text_bound(), kUnknown);
    }
  }

  static Value root_value() noexcept { return Value{0.0f, -1, 0, {}, false}; }
  static std::int64_t block_count(const SearchProblem& p, std::int32_t node) noexcept {
    return p.diff[node].items[kNbBlocsDiffSym];
  }

  // The node being expanded: `node`, -1 for the root, at (k, l).
  bool parent(std::int32_t, std::int32_t k, std::int32_t l, const Value& value, Cost,
              Parent* out) const noexcept {
    *out = parent_of(k, l, value.record, inputs_bounded_ && record_within(value.record, kBound));
    return true;
  }

  bool block(const Parent& parent, std::int32_t i, Block* b) const noexcept {
    return parent.bounded ? block_steps<false>(parent, i, b) : block_steps<true>(parent, i, b);
  }
  // With cost_first: the part of the block that the costs read (the rest
  // is worked out with a deferred record, by complete_record).
  void block_for_cost(const Parent& parent, std::int32_t i, Block* b) const noexcept {
    block_cost_steps<false>(parent, i, b);
  }

  // The candidate in slot `slot`, (i, j), node `node`: its record and cost
  // into `out` (whose predecessor is set), and the cost as the search
  // compares it.  Called by several threads at once; `alone` where the
  // search's thread prices the whole expansion and keeps the table of costs
  // (see cost_of_moved_text), the only thread then to use it.
  bool price(const Parent& parent, const Block& b, std::size_t, std::int32_t j,
             std::int32_t node, bool alone, Value* out, Cost* cost) noexcept {
    bool priced = parent.bounded ? price_steps<false>(parent, b, j, node, alone, out)
                                 : price_steps<true>(parent, b, j, node, alone, out);
    *cost = out->cost;
    return priced;
  }

  // With cost_first: the candidate's cost, as price gives it, and what its
  // record takes from it; false where price would be.
  bool price_cost(const Parent& parent, const Block& b, std::int32_t j, std::int32_t node,
                  bool alone, CostFirst* first, Cost* cost) noexcept {
    const std::int32_t* d = p_.diff[node].items;
    if (paired_score_denominator(b.inv_max, d[kInvMinAfter]) == 0) return false;
    moved_total<false>(parent, b, j, &first->cumul_mov);
    if (!cost_of_moved_text(first->cumul_mov, d[kDifferenceSym], alone, &first->cost)) {
      return false;
    }
    *cost = first->cost;
    return true;
  }
  // Then, for a candidate that replaces its node's value, the value with
  // its record left to be worked out when it is read: most values are
  // replaced before their node is selected or the search ends (at 1,000
  // lines, 498,000 candidates replace a value, for 1,304 nodes).  The record
  // is a function of the parent (node and record), the block and j, and its
  // steps read every field of the parent's record but cumulMOV: the
  // value's record keeps those, from `expansion_value`, and the node's own
  // cumulMOV.
  void defer_record(const Parent& parent, Value* expansion_value) const noexcept {
    std::memcpy(expansion_value->record, parent.record, sizeof parent.record);
    expansion_value->record_deferred = true;
  }
  static void deferred_value(const Value& expansion_value, const CostFirst& first,
                             Value* out) noexcept {
    *out = expansion_value;
    out->cost = first.cost;
    out->record[kCumulMOV] = first.cumul_mov;
  }
  // The record of a value deferred from the parent (k, l), for the candidate
  // (i, j), as price gives it (a bounded parent: no step can fail).
  void complete_record(std::int32_t k, std::int32_t l, std::int32_t i, std::int32_t j,
                       Value* value) const noexcept {
    const Parent parent = parent_of(k, l, value->record, true);
    Block b;
    block_steps<false>(parent, i, &b);
    record_steps<false>(parent, b, j, value->record);
    value->record_deferred = false;
  }

 private:
  Parent parent_of(std::int32_t k, std::int32_t l, const std::int32_t* record,
                   bool bounded) const noexcept {
    Parent parent{k, l, {}, p_.t1r[k], p_.t1n[k], p_.t2r[l], p_.t2n[l], bounded};
    std::memcpy(parent.record, record, sizeof parent.record);
    return parent;
  }

  template <bool kChecked>
  bool block_steps(const Parent& parent, std::int32_t i, Block* b) const noexcept {
    return block_cost_steps<kChecked>(parent, i, b) && block_record_steps<kChecked>(parent, b);
  }

  template <bool kChecked>
  bool block_cost_steps(const Parent& parent, std::int32_t i, Block* b) const noexcept {
    const SearchProblem& p = p_;
    b->i = i;
    b->t1r_i = p.t1r[i];
    b->t1r_before_i = p.t1r[i - 1];
    return larger_repetition<kChecked>(p.repet1.at(i), parent.record[kInvMax], &b->inv_max);
  }

  template <bool kChecked>
  bool block_record_steps(const Parent& parent, Block* b) const noexcept {
    const SearchProblem& p = p_;
    const std::int32_t* r = parent.record;
    const std::int32_t i = b->i;
    b->max1 = 0;
    std::int32_t nb_sup;
    const MinMaxItems& m1 = p.min_max1[i];
    return one_text_total<kChecked>(r[kCumulSUP], p.t1n[i], parent.t1n_k, &b->cumul_sup) &&
           passed_gap<kChecked>(i, parent.k, "i - k - 1", &b->gap1) &&
           (b->gap1 <= 0 || p.repet1.template max_of<kChecked>(parent.k + 1, i, &b->max1)) &&
           advanced_positions<kChecked>(r[kNbSUP], i, parent.k, "i - k", "nbSUP", &nb_sup) &&
           text_table_score<kY, kChecked>(b->cumul_sup, nb_sup, m1.first, m1.second,
                                          &b->f_ySUP);
  }

  // The child's cumulMOV.
  template <bool kChecked>
  bool moved_total(const Parent& parent, const Block& b, std::int32_t j,
                   std::int32_t* cumul_mov) const noexcept {
    return two_text_total<kChecked>(parent.record[kCumulMOV], b.t1r_before_i, parent.t1r_k,
                                    p_.t2r[j - 1], parent.t2r_l, cumul_mov);
  }

  template <bool kChecked>
  bool price_steps(const Parent& parent, const Block& b, std::int32_t j, std::int32_t node,
                   bool alone, Value* out) noexcept {
    std::int32_t* c = out->record;
    const std::int32_t* d = p_.diff[node].items;
    float f_yINV, f_yMOV;
    TableScores tables;
    if (!moved_total<kChecked>(parent, b, j, &c[kCumulMOV]) ||
        !record_steps<kChecked>(parent, b, j, c) ||
        !score_steps<kChecked>(b, j, d, c, &f_yINV, &f_yMOV, &tables)) {
      return false;
    }
    if constexpr (kY || kZ) {
      return cost_of_scores(c[kCumulMOV], d[kDifferenceSym], f_yINV, f_yMOV, tables,
                            &out->cost);
    } else {
      return cost_of_moved_text(c[kCumulMOV], d[kDifferenceSym], alone, &out->cost);
    }
  }

  // Every field of the child's record but cumulMOV, already in c.
  template <bool kChecked>
  bool record_steps(const Parent& parent, const Block& b, std::int32_t j,
                    std::int32_t* c) const noexcept {
    const SearchProblem& p = p_;
    const std::int32_t k = parent.k, l = parent.l, i = b.i;
    const std::int32_t* r = parent.record;
    if (!two_text_total<kChecked>(r[kCumulINV], b.t1r_i, b.t1r_before_i, p.t2r[j],
                                  p.t2r[j - 1], &c[kCumulINV]) ||
        !one_text_total<kChecked>(r[kCumulINS], p.t2n[j], parent.t2n_l, &c[kCumulINS])) {
      return false;
    }
    c[kCumulSUP] = b.cumul_sup;
    c[kCumulREP] = r[kCumulREP];
    c[kInvMax] = b.inv_max;
    std::int32_t gap2, max2 = 0;
    if (!passed_gap<kChecked>(j, l, "j - l - 1", &gap2) ||
        (gap2 > 0 && !p.repet2.template max_of<kChecked>(l + 1, j, &max2))) {
      return false;
    }
    c[kMovMax] = largest_of(r[kMovMax], b.max1, max2);
    return static_cast<bool>(child_counts<kChecked>(r, k, l, i, j, b.gap1 > 0 ? b.gap1 : 0,
                                                    gap2 > 0 ? gap2 : 0, c));
  }

  // The scores of the child's record c, or their checks alone.
  template <bool kChecked>
  bool score_steps(const Block& b, std::int32_t j, const std::int32_t* d, const std::int32_t* c,
                   float* f_yINV, float* f_yMOV, TableScores* tables) const noexcept {
    const MinMaxItems& m1 = p_.min_max1[b.i];
    const MinMaxItems& m2 = p_.min_max2[j];
    tables->f_ySUP = b.f_ySUP;
    return paired_score<kY, kChecked>(c, d[kInvMinAfter], f_yINV) &&
           moved_score<kY, kChecked>(c, d[kMovMinAfter], f_yMOV) &&
           text_table_score<kY, kChecked>(c[kCumulINS], c[kNbINS], m2.first, m2.second,
                                          &tables->f_yINS) &&
           shared_table_scores<kY, kZ, kChecked>(c, d[kMovMinAfter], m1.first, m1.second,
                                                 m2.first, m2.second, tables);
  }

  static constexpr std::uint32_t kUnknown = 0xFFFFFFFFu;  // NaN patterns, never a cost
  static constexpr std::uint32_t kFault = 0xFFFFFFFEu;
  static constexpr std::int64_t kExactInSingle = std::int64_t{1} << 24;
  static constexpr std::int64_t kMostCachedCosts = std::int64_t{1} << 22;
  // No range check of a step can fail when every input it reads and every
  // field of the parent's record lies within 2^26, and the parent's counts
  // are not negative.  A child's sum field is then below 5 times the bound
  // and the widest sum of a step (denominateur_z1) below 17 times it, under
  // 2^31; the steps add nothing negative to a count, so every count-based
  // divisor is at least 1.
  static constexpr std::int64_t kBound = std::int64_t{1} << 26;

  static bool record_within(const std::int32_t* record, std::int64_t bound) noexcept {
    bool within = true;
    for (int field = 0; field < kRecordSize; ++field) {
      within &= record[field] <= bound && record[field] >= -bound;
    }
    for (int field = kNbINV; field <= kNbREP; ++field) within &= record[field] >= 0;
    return within;
  }

  // Every item the steps read lies within the bound, the two texts' block
  // counts too (they bound the indices and the gaps), the repetition arrays
  // reach past the last block, and l_texte1 + l_texte2 is neither zero nor
  // outside the range.
  bool inputs_within(std::int64_t bound) const noexcept {
    const SearchProblem& p = p_;
    auto totals_within = [bound](const ShiftedTotals& totals) {
      for (std::size_t n = 0; n < totals.shifted.size(); ++n) {
        if (totals.shifted[n] > bound || totals.shifted[n] < -bound) return false;
      }
      return true;
    };
    auto tables_within = [bound](const Buffer<MinMaxItems>& table) {
      for (std::size_t n = 0; n < table.size(); ++n) {
        const MinMaxItems& m = table[n];
        if (m.first > bound || m.first < -bound || m.second > bound || m.second < -bound) {
          return false;
        }
      }
      return true;
    };
    for (std::size_t node = 0; node < p.node_count(); ++node) {
      for (std::int32_t item : p.diff[node].items) {
        if (item > bound || item < -bound) return false;
      }
    }
    std::int64_t lengths = std::int64_t{p.l_texte1} + p.l_texte2;
    return p.n1 <= bound && p.n2 <= bound && totals_within(p.t1r) && totals_within(p.t1n) &&
           totals_within(p.t2r) && totals_within(p.t2n) && tables_within(p.min_max1) &&
           tables_within(p.min_max2) && p.repet1.size() >= p.n1 && p.repet2.size() >= p.n2 &&
           p.repet1.all_within(bound) && p.repet2.all_within(bound) && lengths != 0 &&
           fits_int32(lengths);
  }

  // f_x, then f_temp, its replacement when zero, and the cost 1 / f_temp.
  // A score computed for its checks alone is 0.0 here; its weight is zero,
  // so it adds a zero either way.
  bool cost_of_scores(std::int32_t cumul_mov, std::int32_t difference, float f_yINV,
                      float f_yMOV, const TableScores& tables, float* cost) const noexcept {
    const SearchProblem& p = p_;
    float f_x;
    if (!text_score(cumul_mov, difference, p.l_texte1, p.l_texte2, &f_x)) return false;
    float f_temp = weighted_score(f_x, f_yINV, f_yMOV, tables, p.coeffX, p.coeffY, p.coeffZ);
    if (is_zero_score(f_temp)) {
      if (!p.zero_score_known) return false;
      f_temp = p.zero_score;
      if (is_zero_score(f_temp)) return false;
    }
    float f = reciprocal_cost(f_temp);
    // A NaN cost compares false both ways, which no priority order mirrors.
    if (f != f) return false;
    *cost = f;
    return true;
  }

  // With f_y and f_z weighted zero, their scores are all 0.0 and the cost
  // depends on f_x alone, whose float difference -cumulMOV - differenceSym
  // is exact, and so a function of s = cumulMOV + differenceSym, while both
  // and s stay within 2^24: the search's thread, pricing an expansion alone,
  // keeps the cost of each such s it meets.  Shared expansions work each
  // cost out: kept, the entries took their cache lines from the threads
  // that read them, and worked out whole beforehand the table took a share
  // of every helper's cache (1,000 lines: 0.961 and 0.937 of the time
  // without it there).  Nor is it kept while the search shares its large
  // expansions (`alone` false): filled by the few expansions priced alone
  // between them, it took longer to read than the costs to work out (1,000
  // lines: 0.962 and 0.98 of the time without it; eight searches in eight
  // threads 0.943 and 0.97; on one thread it saves a sixth).
  bool cost_of_moved_text(std::int32_t cumul_mov, std::int32_t difference, bool alone,
                          float* cost) noexcept {
    std::int64_t s = std::int64_t{cumul_mov} + difference;
    bool cached = alone && s >= 0 && static_cast<std::size_t>(s) < by_moved_text_.size() &&
                  cumul_mov <= kExactInSingle && cumul_mov >= -kExactInSingle &&
                  difference <= kExactInSingle && difference >= -kExactInSingle;
    if (cached) {
      std::uint32_t code = by_moved_text_[static_cast<std::size_t>(s)];
      if (code == kFault) return false;
      if (code != kUnknown) {
        std::memcpy(cost, &code, sizeof code);
        return true;
      }
    }
    bool done = cost_of_scores(cumul_mov, difference, 0.0f, 0.0f, TableScores{}, cost);
    if (cached) {
      std::uint32_t code = kFault;
      if (done) std::memcpy(&code, cost, sizeof code);
      by_moved_text_[static_cast<std::size_t>(s)] = code;
    }
    return done;
  }

  // The values of s a search can meet with running totals that only grow:
  // cumulMOV is at most the sum of both ranges, the difference at most its
  // largest entry.  Others are priced without the table.
  std::size_t moved_text_bound() const noexcept {
    const SearchProblem& p = p_;
    auto range = [](const ShiftedTotals& totals) {
      std::int64_t low = 0, high = 0;
      for (std::size_t n = 0; n < totals.shifted.size(); ++n) {
        low = std::min<std::int64_t>(low, totals.shifted[n]);
        high = std::max<std::int64_t>(high, totals.shifted[n]);
      }
      return high - low;
    };
    std::int64_t largest_difference = 0;
    for (std::size_t node = 0; node < p.node_count(); ++node) {
      largest_difference =
          std::max<std::int64_t>(largest_difference, p.diff[node].items[kDifferenceSym]);
    }
    std::int64_t bound = range(p.t1r) + range(p.t2r) + largest_difference + 1;
    return static_cast<std::size_t>(std::min(bound, kMostCachedCosts));
  }

  const SearchProblem& p_;
  bool inputs_bounded_ = false;
  Buffer<std::uint32_t> by_moved_text_;  // float bits of the cost of each s, or a code
};

// cF = the parent's cF plus the repeated blocks the step passes over, and
// cout = cF + diffSym[(i, j)][0]: the parts fixed by the parent, by the
// block of text 1 and by the candidate's slot are each added once.
class BasicPricing {
 public:
  using Value = BasicValue;
  using Cost = std::int64_t;
  static constexpr bool kBatched = false;
  static constexpr bool kCostFirst = false;
  static constexpr std::size_t kSharedFrom = 4096;

  struct Parent {
    std::int64_t part;  // cF - T1R[k] - T2R[l]
  };
  struct Block {
    std::int64_t part;  // T1R[i - 1]
  };

  explicit BasicPricing(const SearchProblem& problem) noexcept : p_(problem) {}

  // T2R[j - 1] + diffSym[(i, j)][0] of every slot.
  bool prepare() noexcept {
    const SearchProblem& p = p_;
    std::size_t slots = p.slot_position.size();
    if (!slot_part_.assign(slots, 0)) return false;
    for (std::size_t slot = 0; slot < slots; ++slot) {
      std::int32_t j = p.slot_position[slot];
      if (j >= 0) slot_part_[slot] = p.t2r[j - 1] + p.remaining[p.slot_node[slot]];
    }
    return true;
  }

  static Value root_value() noexcept { return Value{-1, 0}; }
  std::int64_t record(std::int32_t node, Cost cost) const noexcept {
    return cost - p_.remaining[node];
  }
  static std::int64_t block_count(const SearchProblem& p, std::int32_t node) noexcept {
    return p.block_count[node];
  }

  // Each step adds less than 2^34 to cF, which starts at 0: the sums stay
  // far inside 64 bits for any search that fits in memory; a cF beyond
  // 2^62 is given up rather than risk it.
  bool parent(std::int32_t node, std::int32_t k, std::int32_t l, const Value&, Cost cost,
              Parent* out) const noexcept {
    std::int64_t cF = node < 0 ? 0 : record(node, cost);
    if (cF > kLargestRecord || cF < -kLargestRecord) return false;
    out->part = cF - p_.t1r[k] - p_.t2r[l];
    return true;
  }
  bool block(const Parent&, std::int32_t i, Block* b) const noexcept {
    b->part = p_.t1r[i - 1];
    return true;
  }

  // The value is its predecessor alone, already set.
  bool price(const Parent& parent, const Block& b, std::size_t slot, std::int32_t, std::int32_t,
             bool, Value*, Cost* cost) const noexcept {
    *cost = parent.part + b.part + slot_part_[slot];
    return true;
  }

 private:
  static constexpr std::int64_t kLargestRecord = std::int64_t{1} << 62;
  const SearchProblem& p_;
  Buffer<std::int64_t> slot_part_;
};

}  // namespace cost::native_search
