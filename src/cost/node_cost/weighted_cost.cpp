#include "common/host_ops.h"
#include "common/int32_math.h"
#include "common/plain_numbers.h"
#include "module/conversions.h"
#include "module/module_state.h"
#include "node_cost/node_cost_steps.h"

namespace cost {

namespace {

// table[n][index]: entry n of a min/max table at a block index, fetched anew
// at every use.
Owned min_max_item(PyObject* table, Py_ssize_t n, std::int32_t index) noexcept {
  Owned entry = get_item(table, n);
  if (!entry) return Owned();
  return get_item(entry.get(), index);
}

// The larger of table[2][index] and table[1][index] (a tie gives entry 1),
// as a 32-bit integer.
bool min_max_normaliser(PyObject* table, std::int32_t index, std::int32_t* out) noexcept {
  Owned second = min_max_item(table, 2, index);
  if (!second) return false;
  Owned first = min_max_item(table, 1, index);
  if (!first) return false;
  int greater = compare_is_true(second.get(), first.get(), Py_GT);
  if (greater < 0) return false;
  return to_int32(greater ? second.get() : first.get(), out);
}

bool add_host(Owned* acc, PyObject* operand) noexcept {
  acc->reset(PyNumber_Add(acc->get(), operand));
  return static_cast<bool>(*acc);
}

// acc = acc + table[2][index], host addition.
bool add_min_max_item(Owned* acc, PyObject* table, std::int32_t index) noexcept {
  Owned item = min_max_item(table, 2, index);
  return item && add_host(acc, item.get());
}

// int(value) + table[2][index]
Owned cumul_plus_min_max(std::int32_t value, PyObject* table, std::int32_t index) noexcept {
  Owned acc = py_int(value);
  if (!acc || !add_min_max_item(&acc, table, index)) return Owned();
  return acc;
}

// (int(cumulREP) + m2(2)) + m1(2)
Owned replacement_numerator(std::int32_t cumul_rep, const NodeCostArgs& a) noexcept {
  Owned acc = cumul_plus_min_max(cumul_rep, a.dicoMinMax2, a.j);
  if (!acc || !add_min_max_item(&acc, a.dicoMinMax1, a.i)) return Owned();
  return acc;
}

bool host_true_divide(Owned* acc, std::int32_t divisor) noexcept {
  Owned divisor_obj = py_int(divisor);
  if (!divisor_obj) return false;
  acc->reset(PyNumber_TrueDivide(acc->get(), divisor_obj.get()));
  return static_cast<bool>(*acc);
}

// ((int(cumul) + table[2][index]) / (count + 1)) / deno, or 0.0 when deno is 0.
bool block_score(std::int32_t cumul, std::int32_t count, std::int32_t deno, PyObject* table,
                 std::int32_t index, const char* count_name, float* out) noexcept {
  *out = 0.0f;
  if (deno == 0) return true;
  Owned acc = cumul_plus_min_max(cumul, table, index);
  if (!acc) return false;
  std::int32_t divisor;
  if (!add_int32(count, 1, &divisor, count_name)) return false;
  if (!host_true_divide(&acc, divisor) || !host_true_divide(&acc, deno)) return false;
  return to_single(acc.get(), out);
}

struct TableScores {
  float f_yINS, f_ySUP, f_yREP, f_z1, f_z2;
};

// Share of the moved figure, plus one, in the total; 0.0 when it is 0.
float moved_share(std::int32_t cumul_mov, std::int32_t mov_min_after,
                  std::int32_t denominateur_z1) noexcept {
  if (denominateur_z1 == 0) return 0.0f;
  return static_cast<float>(((static_cast<double>(cumul_mov) + 1.0) +
                             static_cast<double>(mov_min_after)) /
                            static_cast<double>(denominateur_z1));
}

// The scores read from the min/max tables, through the host's objects and
// arithmetic.
bool host_table_scores(const NodeCostArgs& a, const EditAccounting& acc, TableScores* scores,
                       int* line) noexcept {
  const std::int32_t* rec = acc.child;
  const std::int32_t mov_min_after = acc.diff_sym[kMovMinAfter];

  *line = 174;
  std::int32_t deno2;
  if (!min_max_normaliser(a.dicoMinMax2, a.j, &deno2)) return false;
  *line = 178;
  float& f_yINS = scores->f_yINS;
  if (!block_score(rec[kCumulINS], rec[kNbINS], deno2, a.dicoMinMax2, a.j, "nbINS + 1", &f_yINS)) {
    return false;
  }
  *line = 184;
  std::int32_t deno1;
  if (!min_max_normaliser(a.dicoMinMax1, a.i, &deno1)) return false;
  *line = 188;
  float& f_ySUP = scores->f_ySUP;
  if (!block_score(rec[kCumulSUP], rec[kNbSUP], deno1, a.dicoMinMax1, a.i, "nbSUP + 1", &f_ySUP)) {
    return false;
  }

  *line = 194;
  std::int32_t both_denos;
  if (!add_int32(deno1, deno2, &both_denos, "deno1 + deno2")) return false;
  float& f_yREP = scores->f_yREP;
  f_yREP = 0.0f;
  if (both_denos != 0) {
    *line = 193;
    Owned q = replacement_numerator(rec[kCumulREP], a);
    if (!q) return false;
    std::int32_t rep_divisor;
    if (!add_int32(rec[kNbREP], 2, &rep_divisor, "nbREP + 2")) return false;
    if (!host_true_divide(&q, rep_divisor)) return false;
    *line = 194;
    Owned denos_obj = py_int(both_denos);
    if (!denos_obj) return false;
    *line = 193;
    q.reset(PyNumber_TrueDivide(q.get(), denos_obj.get()));
    if (!q || !to_single(q.get(), &f_yREP)) return false;
  }

  // Total of the insertion, suppression, replacement and moved figures.
  *line = 204;
  Owned total = cumul_plus_min_max(rec[kCumulINS], a.dicoMinMax2, a.j);
  if (!total) return false;
  *line = 205;
  Owned part = cumul_plus_min_max(rec[kCumulSUP], a.dicoMinMax1, a.i);
  if (!part) return false;
  *line = 204;
  if (!add_host(&total, part.get())) return false;
  *line = 206;
  part = replacement_numerator(rec[kCumulREP], a);
  if (!part) return false;
  *line = 205;
  if (!add_host(&total, part.get())) return false;
  *line = 207;
  std::int32_t moved_figure;
  if (!add_int32(rec[kCumulMOV], mov_min_after, &moved_figure, "cumulMOV + mov_min_after")) {
    return false;
  }
  part = py_int(moved_figure);
  if (!part) return false;
  *line = 206;
  std::int32_t denominateur_z1;
  if (!add_host(&total, part.get()) || !to_int32(total.get(), &denominateur_z1)) return false;

  scores->f_z1 = moved_share(rec[kCumulMOV], mov_min_after, denominateur_z1);

  // The same total without the moved figure, every item fetched anew.
  *line = 213;
  total = cumul_plus_min_max(rec[kCumulINS], a.dicoMinMax2, a.j);
  if (!total) return false;
  *line = 214;
  part = cumul_plus_min_max(rec[kCumulSUP], a.dicoMinMax1, a.i);
  if (!part) return false;
  *line = 213;
  if (!add_host(&total, part.get())) return false;
  *line = 214;
  part = replacement_numerator(rec[kCumulREP], a);
  std::int32_t denominateur_z2;
  if (!part || !add_host(&total, part.get()) || !to_int32(total.get(), &denominateur_z2)) {
    return false;
  }

  float& f_z2 = scores->f_z2;
  f_z2 = 0.0f;
  if (denominateur_z2 != 0) {
    *line = 218;
    Owned q = Owned::steal(PyFloat_FromDouble(static_cast<double>(rec[kCumulREP]) + 1.0));
    if (!q || !add_min_max_item(&q, a.dicoMinMax2, a.j) ||
        !add_min_max_item(&q, a.dicoMinMax1, a.i) || !host_true_divide(&q, denominateur_z2) ||
        !to_single(q.get(), &f_z2)) {
      return false;
    }
  }
  return true;
}

// The same scores computed in C, when every table item is a plain int
// (common/plain_numbers.h).  With int32 operands, every host int sum is
// exact in 64 bits and every true division has operands below 2^53, where
// the host divides in double precision exactly as done here.  Returns false,
// with nothing set, whenever an error could arise: the host path then
// raises it.
bool native_table_scores(const NodeCostArgs& a, const EditAccounting& acc,
                         TableScores* scores) noexcept {
  std::int64_t m1_1, m1_2, m2_1, m2_2;
  if (!plain_table_items(a.dicoMinMax2, a.j, &m2_1, &m2_2) ||
      !plain_table_items(a.dicoMinMax1, a.i, &m1_1, &m1_2)) {
    return false;
  }
  const std::int32_t* rec = acc.child;
  const std::int64_t mov_min_after = acc.diff_sym[kMovMinAfter];
  // ((cumul + table[2]) / (count + 1)) / deno, or 0.0 when deno is 0.
  auto block = [&](std::int64_t cumul, std::int64_t count, std::int64_t deno,
                   std::int64_t second, float* out) {
    *out = 0.0f;
    if (deno == 0) return true;
    std::int64_t divisor = count + 1;
    if (!fits_int32(divisor) || divisor == 0) return false;
    double q = static_cast<double>(cumul + second) / static_cast<double>(divisor);
    *out = narrow_to_single(q / static_cast<double>(deno));
    return true;
  };
  std::int64_t deno2 = m2_2 > m2_1 ? m2_2 : m2_1;
  std::int64_t deno1 = m1_2 > m1_1 ? m1_2 : m1_1;
  if (!block(rec[kCumulINS], rec[kNbINS], deno2, m2_2, &scores->f_yINS) ||
      !block(rec[kCumulSUP], rec[kNbSUP], deno1, m1_2, &scores->f_ySUP)) {
    return false;
  }
  std::int64_t both_denos = deno1 + deno2;
  if (!fits_int32(both_denos)) return false;
  scores->f_yREP = 0.0f;
  std::int64_t replaced = (rec[kCumulREP] + m2_2) + m1_2;
  if (both_denos != 0) {
    std::int64_t divisor = static_cast<std::int64_t>(rec[kNbREP]) + 2;
    if (!fits_int32(divisor) || divisor == 0) return false;
    double q = static_cast<double>(replaced) / static_cast<double>(divisor);
    scores->f_yREP = narrow_to_single(q / static_cast<double>(both_denos));
  }
  std::int64_t moved_figure = rec[kCumulMOV] + mov_min_after;
  if (!fits_int32(moved_figure)) return false;
  std::int64_t without_moved = ((rec[kCumulINS] + m2_2) + (rec[kCumulSUP] + m1_2)) + replaced;
  std::int64_t denominateur_z1 = without_moved + moved_figure;
  if (!fits_int32(denominateur_z1) || !fits_int32(without_moved)) return false;
  scores->f_z1 = moved_share(rec[kCumulMOV], acc.diff_sym[kMovMinAfter],
                             static_cast<std::int32_t>(denominateur_z1));
  scores->f_z2 = 0.0f;
  if (without_moved != 0) {
    double q = ((static_cast<double>(rec[kCumulREP]) + 1.0) + static_cast<double>(m2_2)) +
               static_cast<double>(m1_2);
    scores->f_z2 = narrow_to_single(q / static_cast<double>(without_moved));
  }
  return true;
}

}  // namespace

bool weighted_cost(const NodeCostArgs& a, const EditAccounting& acc, float* cost,
                   int* line) noexcept {
  TableScores scores;
  if (!native_table_scores(a, acc, &scores) && !host_table_scores(a, acc, &scores, line)) {
    return false;
  }
  const float f_yINS = scores.f_yINS, f_ySUP = scores.f_ySUP, f_yREP = scores.f_yREP;
  const float f_z1 = scores.f_z1, f_z2 = scores.f_z2;
  float f_y = static_cast<float>(
      static_cast<double>((((acc.f_yINV + acc.f_yMOV) + f_yINS) + f_ySUP) + f_yREP) / 5.0);
  float f_z = static_cast<float>(static_cast<double>(f_z1 + f_z2) * 0.5);
  float f_temp = (a.coeffX * acc.f_x + a.coeffY * f_y) + a.coeffZ * f_z;

  if (f_temp == 0.0f) {
    // A zero score stands for a cost above every real one.
    *line = 224;
    Owned maxint = lookup_maxint();
    if (!maxint) return false;
    Owned q = Owned::steal(PyNumber_TrueDivide(state().constants.float_one, maxint.get()));
    if (!q || !to_single(q.get(), &f_temp)) return false;
  }
  *line = 225;
  if (f_temp == 0.0f) {
    PyErr_SetString(PyExc_ZeroDivisionError, "float division");
    return false;
  }
  // A subnormal score gives a reciprocal beyond the single range.
  *cost = narrow_to_single(1.0 / static_cast<double>(f_temp));
  return true;
}

}  // namespace cost
