#include <algorithm>

#include "common/host_ops.h"
#include "common/int32_math.h"
#include "common/plain_numbers.h"
#include "module/conversions.h"
#include "module/module_state.h"
#include "node_cost/node_cost_steps.h"
#include "node_cost/repetition_max.h"

namespace cost {

namespace {

bool read_int32_items(PyObject* seq, Py_ssize_t count, std::int32_t* out) noexcept {
  Owned items[kRecordSize];
  if (!unpack_exact(seq, count, items)) return false;
  for (Py_ssize_t n = 0; n < count; ++n) {
    if (!to_int32(items[n].get(), &out[n])) return false;
  }
  return true;
}

// Host arithmetic on a fetched value: `acc = acc op operand`.
bool host_apply(Owned* acc, PyObject* (*op)(PyObject*, PyObject*), PyObject* operand) noexcept {
  acc->reset(op(acc->get(), operand));
  return static_cast<bool>(*acc);
}

// Exact-int arithmetic on plain items gives what the host's ints give; a
// total beyond 32 bits is left to the general path, which raises.
bool store_if_int32(std::int64_t total, std::int32_t* out) noexcept {
  if (!fits_int32(total)) return false;
  *out = static_cast<std::int32_t>(total);
  return true;
}

// parent + (T[a] - T[b]), each item fetched when reached; fetching T[b] is
// reported with `fetch_line`, the rest with `line_here`.
bool add_running_difference(std::int32_t parent, PyObject* totals, std::int32_t a,
                            std::int32_t b, int line_here, int fetch_line,
                            std::int32_t* out, int* line) noexcept {
  std::int64_t x, y;
  if (plain_item(totals, a, &x) && plain_item(totals, b, &y) &&
      store_if_int32(parent + (x - y), out)) {
    return true;
  }
  *line = line_here;
  Owned base = py_int(parent);
  if (!base) return false;
  Owned diff = get_item(totals, a);
  if (!diff) return false;
  *line = fetch_line;
  Owned subtrahend = get_item(totals, b);
  if (!subtrahend) return false;
  *line = line_here;
  if (!host_apply(&diff, PyNumber_Subtract, subtrahend.get())) return false;
  Owned total = Owned::steal(PyNumber_Add(base.get(), diff.get()));
  if (!total) return false;
  return to_int32(total.get(), out);
}

// A block index of the form `base - offset`, formed only when its item is
// fetched, so that a bad earlier fetch is the error reported.
struct BlockIndex {
  std::int32_t base;
  std::int32_t offset;
  const char* name;  // names the subtraction should it leave the 32-bit range

  std::int64_t wide() const noexcept { return std::int64_t{base} - offset; }
};

Owned get_block_item(PyObject* totals, const BlockIndex& index) noexcept {
  std::int32_t at = index.base;
  if (index.offset != 0 && !sub_int32(index.base, index.offset, &at, index.name)) return Owned();
  return get_item(totals, at);
}

// parent + (((T1[a1] - T1[b1]) + T2[a2]) - T2[b2]): the two text-2 items and
// the subtraction of the second are reported with `text2_line`.
bool add_two_text_difference(std::int32_t parent, PyObject* t1, const BlockIndex& a1,
                             const BlockIndex& b1, PyObject* t2, const BlockIndex& a2,
                             const BlockIndex& b2, int line_here, int text2_line,
                             std::int32_t* out, int* line) noexcept {
  std::int64_t w, x, y, z;
  // An index beyond 32 bits is the general path's error to raise.
  if (fits_int32(a1.wide()) && fits_int32(b1.wide()) && fits_int32(a2.wide()) &&
      fits_int32(b2.wide()) && plain_item(t1, a1.wide(), &w) && plain_item(t1, b1.wide(), &x) &&
      plain_item(t2, a2.wide(), &y) && plain_item(t2, b2.wide(), &z) &&
      store_if_int32(parent + (((w - x) + y) - z), out)) {
    return true;
  }
  *line = line_here;
  Owned base = py_int(parent);
  if (!base) return false;
  Owned acc = get_block_item(t1, a1);
  if (!acc) return false;
  Owned item = get_block_item(t1, b1);
  if (!item) return false;
  if (!host_apply(&acc, PyNumber_Subtract, item.get())) return false;
  *line = text2_line;
  item = get_block_item(t2, a2);
  if (!item) return false;
  *line = line_here;
  if (!host_apply(&acc, PyNumber_Add, item.get())) return false;
  *line = text2_line;
  item = get_block_item(t2, b2);
  if (!item) return false;
  if (!host_apply(&acc, PyNumber_Subtract, item.get())) return false;
  *line = line_here;
  Owned total = Owned::steal(PyNumber_Add(base.get(), acc.get()));
  if (!total) return false;
  return to_int32(total.get(), out);
}

// Largest repetition value among the blocks a step passes over in one text:
// numpy's max of repet[first:stop], as an int.
bool max_over_passed_blocks(PyObject* repet, std::int32_t first, std::int32_t stop,
                            std::int32_t* out) noexcept {
  Owned numpy = lookup_global(state().names.numpy);
  if (!numpy) return false;
  Owned max_function = Owned::steal(PyObject_GetAttr(numpy.get(), state().names.max));
  if (!max_function) return false;
  int native = native_repetition_max(max_function.get(), repet, first, stop, out);
  if (native != 0) return native > 0;
  Owned slice = get_slice(repet, first, stop);
  if (!slice) return false;
  Owned result = call_one(max_function.get(), slice.get());
  if (!result) return false;
  return to_int32(result.get(), out);
}

// Blocks strictly between `parent` and `child` in one text: their count and
// their largest repetition value (both 0 when there are none).
bool passed_blocks(PyObject* repet, std::int32_t parent, std::int32_t child,
                   std::int32_t* count, std::int32_t* max_value, const char* gap_name) noexcept {
  *count = 0;
  *max_value = 0;
  std::int32_t step;
  std::int32_t gap;
  if (!sub_int32(child, parent, &step, gap_name) || !sub_int32(step, 1, &gap, gap_name)) {
    return false;
  }
  if (gap <= 0) return true;
  std::int32_t first;
  if (!add_int32(parent, 1, &first, gap_name)) return false;
  if (!max_over_passed_blocks(repet, first, child, max_value)) return false;
  *count = gap;
  return true;
}

// The larger of repet[index] and the parent's maximum (a tie keeps the
// parent's), as a 32-bit integer.
bool larger_repetition(PyObject* repet, std::int32_t index, std::int32_t parent_max,
                       std::int32_t* out) noexcept {
  long long value;
  if (native_repetition_at(repet, index, &value)) {
    if (value <= parent_max) {
      *out = parent_max;
      return true;
    }
    Owned item = Owned::steal(PyLong_FromLongLong(value));
    return item && to_int32(item.get(), out);
  }
  Owned item = get_item(repet, index);
  if (!item) return false;
  Owned parent_obj = py_int(parent_max);
  if (!parent_obj) return false;
  int greater = compare_is_true(item.get(), parent_obj.get(), Py_GT);
  if (greater < 0) return false;
  return to_int32(greater ? item.get() : parent_obj.get(), out);
}

bool raise_float_division() noexcept {
  PyErr_SetString(PyExc_ZeroDivisionError, "float division");
  return false;
}

}  // namespace

bool account_edits(const NodeCostArgs& a, EditAccounting* acc, int* line) noexcept {
  const std::int32_t* parent = acc->parent;
  std::int32_t* child = acc->child;

  // The parent's record, item 2 of its node value.
  *line = 53;
  Owned record = get_item(a.bestValue, 2);
  if (!record) return false;
  *line = 51;
  if (!read_int32_items(record.get(), kRecordSize, acc->parent)) return false;

  const BlockIndex i{a.i, 0, nullptr}, i_before{a.i, 1, "i - 1"}, k{a.k, 0, nullptr};
  const BlockIndex j{a.j, 0, nullptr}, j_before{a.j, 1, "j - 1"}, l{a.l, 0, nullptr};
  // Paired blocks: block i of text 1 and block j of text 2.
  if (!add_two_text_difference(parent[kCumulINV], a.coutFixeRepeteT1, i, i_before,
                               a.coutFixeRepeteT2, j, j_before, 58, 59, &child[kCumulINV],
                               line)) {
    return false;
  }
  // Moved blocks: the repeated blocks the step passes over in both texts.
  if (!add_two_text_difference(parent[kCumulMOV], a.coutFixeRepeteT1, i_before, k,
                               a.coutFixeRepeteT2, j_before, l, 65, 66, &child[kCumulMOV],
                               line)) {
    return false;
  }
  if (!add_running_difference(parent[kCumulINS], a.coutFixeNonRepeteT2, a.j, a.l, 71, 72,
                              &child[kCumulINS], line)) {
    return false;
  }
  if (!add_running_difference(parent[kCumulSUP], a.coutFixeNonRepeteT1, a.i, a.k, 77, 78,
                              &child[kCumulSUP], line)) {
    return false;
  }
  // A step makes no replacement.
  child[kCumulREP] = parent[kCumulREP];

  *line = 96;
  Owned key = Owned::steal(Py_BuildValue("(ii)", a.i, a.j));
  if (!key) return false;
  Owned entry = Owned::steal(PyObject_GetItem(a.diffSym, key.get()));
  if (!entry) return false;
  *line = 95;
  if (!read_int32_items(entry.get(), kDiffSymSize, acc->diff_sym)) return false;

  // Text-level score: moved and differing text against both lengths.
  float g_x = static_cast<float>(0.0 - static_cast<double>(child[kCumulMOV]));
  float h_x = static_cast<float>(acc->diff_sym[kDifferenceSym]);
  *line = 107;
  std::int32_t both_lengths;
  if (!add_int32(a.l_texte1, a.l_texte2, &both_lengths, "l_texte1 + l_texte2")) return false;
  if (both_lengths == 0) return raise_float_division();
  float q = (g_x - h_x) / static_cast<float>(both_lengths);
  acc->f_x = static_cast<float>((static_cast<double>(q) + 1.0) * 0.5);

  // Largest repetition value among the paired blocks; a tie keeps the parent's.
  *line = 113;
  if (!larger_repetition(a.arrayRepetT1, a.i, parent[kInvMax], &child[kInvMax])) return false;

  *line = 122;
  if (!passed_blocks(a.arrayRepetT1, a.k, a.i, &acc->nb_mov_added1, &acc->max_mov_added1,
                     "i - k - 1")) {
    return false;
  }
  *line = 132;
  if (!passed_blocks(a.arrayRepetT2, a.l, a.j, &acc->nb_mov_added2, &acc->max_mov_added2,
                     "j - l - 1")) {
    return false;
  }
  child[kMovMax] = std::max({parent[kMovMax], acc->max_mov_added1, acc->max_mov_added2});

  *line = 162;
  std::int32_t moved_so_far, text2_step, text1_step;
  if (!add_int32(parent[kNbINV], 2, &child[kNbINV], "best_nbINV + 2") ||
      !add_int32(parent[kNbMOV], acc->nb_mov_added1, &moved_so_far, "nbMOV") ||
      !add_int32(moved_so_far, acc->nb_mov_added2, &child[kNbMOV], "nbMOV") ||
      !sub_int32(a.j, a.l, &text2_step, "j - l") ||
      !add_int32(parent[kNbINS], text2_step, &child[kNbINS], "nbINS") ||
      !sub_int32(a.i, a.k, &text1_step, "i - k") ||
      !add_int32(parent[kNbSUP], text1_step, &child[kNbSUP], "nbSUP")) {
    return false;
  }
  child[kNbREP] = parent[kNbREP];

  // Mean cost per paired block, two more counted, against the largest value.
  std::int32_t deno = std::max(child[kInvMax], acc->diff_sym[kInvMinAfter]);
  std::int32_t paired_divisor;
  if (!add_int32(child[kNbINV], 2, &paired_divisor, "nbINV + 2")) return false;
  if (paired_divisor == 0 || deno == 0) return raise_float_division();
  acc->f_yINV = static_cast<float>(
      ((static_cast<double>(child[kCumulINV]) + static_cast<double>(acc->diff_sym[kInvMinAfter])) /
       static_cast<double>(paired_divisor)) /
      static_cast<double>(deno));

  *line = 168;
  acc->f_yMOV = 0.0f;
  if (child[kMovMax] != 0) {
    std::int32_t moved_divisor, moved_total;
    if (!add_int32(child[kNbMOV], 2, &moved_divisor, "nbMOV + 2")) return false;
    if (moved_divisor == 0) return raise_float_division();
    if (!add_int32(child[kCumulMOV], acc->diff_sym[kMovMinAfter], &moved_total,
                   "cumulMOV + mov_min_after")) {
      return false;
    }
    acc->f_yMOV = static_cast<float>(
        (static_cast<double>(moved_total) / static_cast<double>(moved_divisor)) /
        static_cast<double>(child[kMovMax]));
  }
  return true;
}

}  // namespace cost
