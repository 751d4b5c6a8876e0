/*
 * Turns the edit accounting of a step into its final cost. The scores that depend on the min/max
 * tables are first tried in plain C arithmetic; when that route declines, they are computed again
 * through Python objects, which is where table errors are raised. weighted_score then combines
 * them with f_x, f_yINV and f_yMOV, and the cost is the reciprocal of the result. Along the Python
 * route `line` is updated ahead of the steps that can fail, so it must stay in step with the
 * evaluation order.
 */
#include "host/host_ops.h"
#include "host/step_faults.h"
#include "host/plain_numbers.h"
#include "host/conversions.h"
#include "host/module_state.h"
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
  // The result has three states: a negative value means the comparison raised. It must be ruled
  // out first, since -1 used as a condition would pick entry 2.
  int greater = compare_is_true(second.get(), first.get(), Py_GT);
  if (greater < 0) return false;
  return to_int32(greater ? second.get() : first.get(), out);
}

// On failure the accumulator is left empty with the exception set, so callers stop there instead
// of adding further.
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
  // Table 2 is read before table 1; table objects with their own subscript code can observe that
  // order.
  Owned acc = cumul_plus_min_max(cumul_rep, a.dicoMinMax2, a.j);
  if (!acc || !add_min_max_item(&acc, a.dicoMinMax1, a.i)) return Owned();
  return acc;
}

// Python's true division: plain ints give a float even when exact, and a zero divisor raises
// ZeroDivisionError.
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
  // A zero denominator leaves the score at 0.0 without fetching the table item again or dividing.
  if (deno == 0) return true;
  // With cumul 4, table item 6, count 1 and deno 5, the score is ((4 + 6) / 2) / 5 = 1.0.
  Owned acc = cumul_plus_min_max(cumul, table, index);
  if (!acc) return false;
  std::int32_t divisor;
  if (!step_succeeded(checked_add(count, 1, &divisor, count_name))) return false;
  if (!host_true_divide(&acc, divisor) || !host_true_divide(&acc, deno)) return false;
  return to_single(acc.get(), out);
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
  if (!step_succeeded(checked_add(deno1, deno2, &both_denos, "deno1 + deno2"))) return false;
  float& f_yREP = scores->f_yREP;
  f_yREP = 0.0f;
  // The sum is also zero when the two denominators cancel, such as 3 and -3; the score then stays
  // 0.0.
  if (both_denos != 0) {
    *line = 193;
    // With cumulREP 4, table items 6 and 2, nbREP 2 and denominators summing to 8, this gives (12
    // / 4) / 8 = 0.375.
    Owned q = replacement_numerator(rec[kCumulREP], a);
    if (!q) return false;
    std::int32_t rep_divisor;
    if (!step_succeeded(checked_add(rec[kNbREP], 2, &rep_divisor, "nbREP + 2"))) return false;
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
  // Each part is summed on its own before joining the total. The replacement part reads both
  // tables again, so each table's item counts twice: with every cumul and the moved figure at 0
  // and items 5 and 3, the total is 5 + 3 + 8 = 16.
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
  // Unlike the other additions, this one is done on C integers before the result becomes a Python
  // object.
  if (!step_succeeded(
          checked_add(rec[kCumulMOV], mov_min_after, &moved_figure, "cumulMOV + mov_min_after"))) {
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
  // Subtracting the moved figure from the first total would skip subscripts that a table with its
  // own code can observe or answer differently.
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
    // Starting from a double keeps the + 1 from overflowing 32 bits. With cumulREP 4, items 6 and
    // 2 and a denominator of 26, the score is 13 / 26 = 0.5.
    Owned q = Owned::steal(PyFloat_FromDouble(static_cast<double>(rec[kCumulREP]) + 1.0));
    if (!q || !add_min_max_item(&q, a.dicoMinMax2, a.j) ||
        !add_min_max_item(&q, a.dicoMinMax1, a.i) || !host_true_divide(&q, denominateur_z2) ||
        !to_single(q.get(), &f_z2)) {
      return false;
    }
  }
  return true;
}

// The same scores natively, when every table item is a plain int.
bool native_table_scores(const NodeCostArgs& a, const EditAccounting& acc,
                         TableScores* scores) noexcept {
  std::int64_t m1_1, m1_2, m2_1, m2_2;
  // False here means "use the Python route", not an error; `line` is not touched.
  return plain_table_items(a.dicoMinMax2, a.j, &m2_1, &m2_2) &&
         plain_table_items(a.dicoMinMax1, a.i, &m1_1, &m1_2) &&
         plain_table_scores(acc.child, acc.diff_sym[kMovMinAfter], m1_1, m1_2, m2_1, m2_2,
                            scores);
}

}  // namespace

bool weighted_cost(const NodeCostArgs& a, const EditAccounting& acc, float* cost,
                   int* line) noexcept {
  TableScores scores;
  // Only a failure of the Python route ends the call. That route assigns its five scores itself,
  // so it relies on nothing the native attempt left behind.
  if (!native_table_scores(a, acc, &scores) && !host_table_scores(a, acc, &scores, line)) {
    return false;
  }
  float f_temp = weighted_score(acc.f_x, acc.f_yINV, acc.f_yMOV, scores, a.coeffX, a.coeffY,
                                a.coeffZ);
  if (is_zero_score(f_temp)) {
    // A zero score stands for a cost above every real one.
    *line = 224;
    if (!zero_score_replacement(&f_temp)) return false;
  }
  *line = 225;
  // The replacement is tested again because it could itself count as zero, which has no
  // reciprocal. `cost` is written only past this point.
  if (is_zero_score(f_temp)) return step_succeeded(divided_by_zero());
  *cost = reciprocal_cost(f_temp);
  return true;
}

}  // namespace cost
