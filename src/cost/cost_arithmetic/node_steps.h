// The native arithmetic of one step of the pairing tree, from the parent
// pairing (k, l) to the child pairing (i, j): 32-bit counts and sums, and
// the single- and double-precision scores, each rounded where it is written.
//
// This is the only copy of that arithmetic.  fct_cout's body calls these
// steps one by one, between its fetches from host objects; the native
// search calls them for every candidate.  Nothing here knows about Python.
#pragma once

#include <cstdint>

#include "cost_arithmetic/native_numbers.h"

namespace cost {

// Field order of the cumulative record a node carries to its children.
enum RecordField {
  kCumulINV, kCumulMOV, kCumulINS, kCumulSUP, kCumulREP,
  kNbINV, kNbMOV, kNbINS, kNbSUP, kNbREP,
  kInvMax, kMovMax,
  kRecordSize
};

// Order of the six figures of a diffSym entry.
enum DiffSymField {
  kDifferenceSym, kNbBlocsDiffSym, kInvMinAfter, kInvMaxAfter, kMovMinAfter, kMovMaxAfter,
  kDiffSymSize
};

// How a step that can fail failed.  fct_cout's body raises the matching
// exception; the native search gives its run up.
enum class StepFault : std::uint8_t { none, overflow, zero_division };

struct Step {
  StepFault fault = StepFault::none;
  const char* operation = nullptr;  // the 32-bit operation that left the range

  explicit operator bool() const noexcept { return fault == StepFault::none; }
};

inline constexpr Step kStepDone{};

// Steps taking kChecked make their range checks only when it is true.  A
// caller passes false only where it has bounded every operand so that no
// 32-bit sum can leave the range and no count-based divisor can be zero:
// the values are then the same, and the checks could only have passed.
template <bool kChecked>
constexpr bool in_int32_range(std::int64_t value) noexcept {
  return !kChecked || fits_int32(value);
}
inline Step left_int32_range(const char* operation) noexcept {
  return Step{StepFault::overflow, operation};
}
inline Step divided_by_zero() noexcept { return Step{StepFault::zero_division, nullptr}; }

template <bool kChecked = true>
inline Step checked_add(std::int32_t a, std::int32_t b, std::int32_t* out,
                        const char* operation) noexcept {
  if constexpr (kChecked) {
    if (__builtin_add_overflow(a, b, out)) return left_int32_range(operation);
  } else {
    *out = a + b;
  }
  return kStepDone;
}

template <bool kChecked = true>
inline Step checked_sub(std::int32_t a, std::int32_t b, std::int32_t* out,
                        const char* operation) noexcept {
  if constexpr (kChecked) {
    if (__builtin_sub_overflow(a, b, out)) return left_int32_range(operation);
  } else {
    *out = a - b;
  }
  return kStepDone;
}

// parent + (((a - b) + c) - d) and parent + (a - b) on 32-bit items, exactly
// as the host's unbounded ints give them; false when the total is outside
// the 32-bit range (the host's conversion then refuses it).
template <bool kChecked = true>
inline bool two_text_total(std::int32_t parent, std::int64_t a, std::int64_t b, std::int64_t c,
                           std::int64_t d, std::int32_t* out) noexcept {
  std::int64_t total = parent + (((a - b) + c) - d);
  if (!in_int32_range<kChecked>(total)) return false;
  *out = static_cast<std::int32_t>(total);
  return true;
}

template <bool kChecked = true>
inline bool one_text_total(std::int32_t parent, std::int64_t a, std::int64_t b,
                           std::int32_t* out) noexcept {
  std::int64_t total = parent + (a - b);
  if (!in_int32_range<kChecked>(total)) return false;
  *out = static_cast<std::int32_t>(total);
  return true;
}

// f_x: moved and differing text against the length of both texts.
inline Step text_score(std::int32_t cumul_mov, std::int32_t difference_sym,
                       std::int32_t l_texte1, std::int32_t l_texte2, float* f_x) noexcept {
  float g_x = static_cast<float>(0.0 - static_cast<double>(cumul_mov));
  float h_x = static_cast<float>(difference_sym);
  std::int32_t both_lengths;
  if (Step s = checked_add(l_texte1, l_texte2, &both_lengths, "l_texte1 + l_texte2"); !s) return s;
  if (both_lengths == 0) return divided_by_zero();
  float q = (g_x - h_x) / static_cast<float>(both_lengths);
  *f_x = static_cast<float>((static_cast<double>(q) + 1.0) * 0.5);
  return kStepDone;
}

// The larger of a repetition value and the parent's maximum, a tie keeping
// the parent's; false when the value wins but is outside the 32-bit range.
template <bool kChecked = true>
inline bool larger_repetition(std::int64_t value, std::int32_t parent_max,
                              std::int32_t* out) noexcept {
  if (value <= parent_max) {
    *out = parent_max;
    return true;
  }
  if (!in_int32_range<kChecked>(value)) return false;
  *out = static_cast<std::int32_t>(value);
  return true;
}

// Number of blocks strictly between the parent's and the child's index in
// one text, `child - parent - 1`; it may be zero or negative.
template <bool kChecked = true>
inline Step passed_gap(std::int32_t child, std::int32_t parent, const char* operation,
                       std::int32_t* gap) noexcept {
  std::int32_t step = 0;
  if (Step s = checked_sub<kChecked>(child, parent, &step, operation); !s) return s;
  return checked_sub<kChecked>(step, 1, gap, operation);
}

inline std::int32_t largest_of(std::int32_t a, std::int32_t b, std::int32_t c) noexcept {
  std::int32_t best = a > b ? a : b;
  return best > c ? best : c;
}

// parent_count + (child - parent): the block positions a step advances over
// in one text, added to the parent's count.
template <bool kChecked = true>
inline Step advanced_positions(std::int32_t parent_count, std::int32_t child, std::int32_t parent,
                               const char* step_name, const char* count_name,
                               std::int32_t* out) noexcept {
  std::int32_t step;
  if (Step s = checked_sub<kChecked>(child, parent, &step, step_name); !s) return s;
  return checked_add<kChecked>(parent_count, step, out, count_name);
}

// The child's counts, record fields 5 to 9.
template <bool kChecked = true>
inline Step child_counts(const std::int32_t* parent, std::int32_t k, std::int32_t l,
                         std::int32_t i, std::int32_t j, std::int32_t nb_mov_added1,
                         std::int32_t nb_mov_added2, std::int32_t* child) noexcept {
  std::int32_t moved_so_far;
  Step s;
  if (!(s = checked_add<kChecked>(parent[kNbINV], 2, &child[kNbINV], "best_nbINV + 2")) ||
      !(s = checked_add<kChecked>(parent[kNbMOV], nb_mov_added1, &moved_so_far, "nbMOV")) ||
      !(s = checked_add<kChecked>(moved_so_far, nb_mov_added2, &child[kNbMOV], "nbMOV")) ||
      !(s = advanced_positions<kChecked>(parent[kNbINS], j, l, "j - l", "nbINS",
                                         &child[kNbINS])) ||
      !(s = advanced_positions<kChecked>(parent[kNbSUP], i, k, "i - k", "nbSUP",
                                         &child[kNbSUP]))) {
    return s;
  }
  child[kNbREP] = parent[kNbREP];
  return kStepDone;
}

// The scores below are computed with every check of the host's arithmetic;
// with kValue false only the checks are made.  Each score is finite (its
// operands are 32-bit ints and its divisors nonzero ints), so a score whose
// weight is zero adds exactly a zero to the weighted score: a caller that
// knows the weight is zero needs the checks alone.

// f_yINV's last divisor: the larger of the child's largest block value and
// inv_min_after.
inline std::int32_t paired_score_denominator(std::int32_t inv_max,
                                             std::int32_t inv_min_after) noexcept {
  return inv_max > inv_min_after ? inv_max : inv_min_after;
}

// f_yINV: the mean cost per paired block, two more counted, against the
// largest block value.
template <bool kValue = true, bool kChecked = true>
inline Step paired_score(const std::int32_t* child, std::int32_t inv_min_after,
                         float* f_yINV) noexcept {
  std::int32_t deno = paired_score_denominator(child[kInvMax], inv_min_after);
  std::int32_t divisor;
  if (Step s = checked_add<kChecked>(child[kNbINV], 2, &divisor, "nbINV + 2"); !s) return s;
  if ((kChecked && divisor == 0) || deno == 0) return divided_by_zero();
  *f_yINV = 0.0f;
  if constexpr (kValue) {
    *f_yINV = static_cast<float>(
        ((static_cast<double>(child[kCumulINV]) + static_cast<double>(inv_min_after)) /
         static_cast<double>(divisor)) /
        static_cast<double>(deno));
  }
  return kStepDone;
}

// f_yMOV: the same for the moved blocks; 0.0 while nothing repeated moved.
template <bool kValue = true, bool kChecked = true>
inline Step moved_score(const std::int32_t* child, std::int32_t mov_min_after,
                        float* f_yMOV) noexcept {
  *f_yMOV = 0.0f;
  if (child[kMovMax] == 0) return kStepDone;
  std::int32_t divisor, moved_total;
  if (Step s = checked_add<kChecked>(child[kNbMOV], 2, &divisor, "nbMOV + 2"); !s) return s;
  if (kChecked && divisor == 0) return divided_by_zero();
  if (Step s = checked_add<kChecked>(child[kCumulMOV], mov_min_after, &moved_total,
                                     "cumulMOV + mov_min_after");
      !s) {
    return s;
  }
  if constexpr (kValue) {
    *f_yMOV = static_cast<float>(
        (static_cast<double>(moved_total) / static_cast<double>(divisor)) /
        static_cast<double>(child[kMovMax]));
  }
  return kStepDone;
}

// The scores read from the two min/max tables.
struct TableScores {
  float f_yINS, f_ySUP, f_yREP, f_z1, f_z2;
};

// f_z1: share of the moved figure, plus one, in the total; 0.0 when it is 0.
inline float moved_share(std::int32_t cumul_mov, std::int32_t mov_min_after,
                         std::int32_t denominateur_z1) noexcept {
  if (denominateur_z1 == 0) return 0.0f;
  return static_cast<float>(((static_cast<double>(cumul_mov) + 1.0) +
                             static_cast<double>(mov_min_after)) /
                            static_cast<double>(denominateur_z1));
}

// Native forms of the table scores, for table items m1(1), m1(2), m2(1),
// m2(2) that are 32-bit ints.  Every host int sum is then exact in 64 bits
// and every true division has operands below 2^53, where the host divides
// in double precision exactly as done here.  Each returns false, with
// nothing reported, wherever the host would raise (a zero divisor, a total
// outside the 32-bit range): fct_cout's body then runs the host's own
// operations, which raise.

// f_yINS (text 2) or f_ySUP (text 1): ((cumul + m(2)) / (count + 1)) / deno,
// deno the larger of m(2) and m(1), a tie giving m(1); 0.0 when deno is 0.
template <bool kValue = true, bool kChecked = true>
inline bool text_table_score(std::int64_t cumul, std::int64_t count, std::int64_t first,
                             std::int64_t second, float* out) noexcept {
  *out = 0.0f;
  std::int64_t deno = second > first ? second : first;
  if (deno == 0) return true;
  std::int64_t divisor = count + 1;
  if (kChecked && (!fits_int32(divisor) || divisor == 0)) return false;
  if constexpr (kValue) {
    double q = static_cast<double>(cumul + second) / static_cast<double>(divisor);
    *out = narrow_to_single(q / static_cast<double>(deno));
  }
  return true;
}

// f_yREP, f_z1 and f_z2, which read both tables.
template <bool kY = true, bool kZ = true, bool kChecked = true>
inline bool shared_table_scores(const std::int32_t* child, std::int32_t mov_min_after,
                                std::int64_t m1_1, std::int64_t m1_2, std::int64_t m2_1,
                                std::int64_t m2_2, TableScores* scores) noexcept {
  std::int64_t deno2 = m2_2 > m2_1 ? m2_2 : m2_1;
  std::int64_t deno1 = m1_2 > m1_1 ? m1_2 : m1_1;
  std::int64_t both_denos = deno1 + deno2;
  if (!in_int32_range<kChecked>(both_denos)) return false;
  scores->f_yREP = 0.0f;
  std::int64_t replaced = (child[kCumulREP] + m2_2) + m1_2;
  if (both_denos != 0) {
    std::int64_t divisor = static_cast<std::int64_t>(child[kNbREP]) + 2;
    if (kChecked && (!fits_int32(divisor) || divisor == 0)) return false;
    if constexpr (kY) {
      double q = static_cast<double>(replaced) / static_cast<double>(divisor);
      scores->f_yREP = narrow_to_single(q / static_cast<double>(both_denos));
    }
  }
  std::int64_t moved_figure = child[kCumulMOV] + static_cast<std::int64_t>(mov_min_after);
  if (!in_int32_range<kChecked>(moved_figure)) return false;
  std::int64_t without_moved =
      ((child[kCumulINS] + m2_2) + (child[kCumulSUP] + m1_2)) + replaced;
  std::int64_t denominateur_z1 = without_moved + moved_figure;
  if (!in_int32_range<kChecked>(denominateur_z1) || !in_int32_range<kChecked>(without_moved)) {
    return false;
  }
  scores->f_z1 = scores->f_z2 = 0.0f;
  if constexpr (kZ) {
    scores->f_z1 = moved_share(child[kCumulMOV], mov_min_after,
                               static_cast<std::int32_t>(denominateur_z1));
    if (without_moved != 0) {
      double q = ((static_cast<double>(child[kCumulREP]) + 1.0) + static_cast<double>(m2_2)) +
                 static_cast<double>(m1_2);
      scores->f_z2 = narrow_to_single(q / static_cast<double>(without_moved));
    }
  }
  return true;
}

inline bool plain_table_scores(const std::int32_t* child, std::int32_t mov_min_after,
                               std::int64_t m1_1, std::int64_t m1_2, std::int64_t m2_1,
                               std::int64_t m2_2, TableScores* scores) noexcept {
  return text_table_score(child[kCumulINS], child[kNbINS], m2_1, m2_2, &scores->f_yINS) &&
         text_table_score(child[kCumulSUP], child[kNbSUP], m1_1, m1_2, &scores->f_ySUP) &&
         shared_table_scores(child, mov_min_after, m1_1, m1_2, m2_1, m2_2, scores);
}

// f_temp: the weighted score of f_x, f_y and f_z.
inline float weighted_score(float f_x, float f_yINV, float f_yMOV, const TableScores& t,
                            float coeffX, float coeffY, float coeffZ) noexcept {
  float f_y = static_cast<float>(
      static_cast<double>((((f_yINV + f_yMOV) + t.f_yINS) + t.f_ySUP) + t.f_yREP) / 5.0);
  float f_z = static_cast<float>(static_cast<double>(t.f_z1 + t.f_z2) * 0.5);
  return (coeffX * f_x + coeffY * f_y) + coeffZ * f_z;
}

// A zero score (0.0 or -0.0, not a NaN) stands for a cost above every real
// one: it is replaced by 1.0 / maxint before its reciprocal is taken.
inline bool is_zero_score(float f_temp) noexcept { return f_temp == 0.0f; }

// The node's cost, 1 / f_temp; the score is not zero.  A subnormal score
// gives a reciprocal beyond the single range, which rounds to infinity.
inline float reciprocal_cost(float f_temp) noexcept {
  return narrow_to_single(1.0 / static_cast<double>(f_temp));
}

}  // namespace cost
