#include "host/host_ops.h"
#include "host/step_faults.h"
#include "host/plain_numbers.h"
#include "host/conversions.h"
#include "host/module_state.h"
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

// parent + (T[a] - T[b]), each item fetched when reached; fetching T[b] is
// reported with `fetch_line`, the rest with `line_here`.
bool add_running_difference(std::int32_t parent, PyObject* totals, std::int32_t a,
                            std::int32_t b, int line_here, int fetch_line,
                            std::int32_t* out, int* line) noexcept {
  std::int64_t x, y;
  // Plain items give the host's result natively; a total beyond 32 bits is
  // left to the host's arithmetic, whose conversion raises.
  if (plain_item(totals, a, &x) && plain_item(totals, b, &y) &&
      one_text_total(parent, x, y, out)) {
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
  if (index.offset != 0 &&
      !step_succeeded(checked_sub(index.base, index.offset, &at, index.name))) {
    return Owned();
  }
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
      two_text_total(parent, w, x, y, z, out)) {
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
  std::int32_t gap = 0;
  if (!step_succeeded(passed_gap(child, parent, gap_name, &gap))) return false;
  if (gap <= 0) return true;
  std::int32_t first;
  if (!step_succeeded(checked_add(parent, 1, &first, gap_name))) return false;
  if (!max_over_passed_blocks(repet, first, child, max_value)) return false;
  *count = gap;
  return true;
}

// The larger of repet[index] and the parent's maximum (a tie keeps the
// parent's), as a 32-bit integer.
bool paired_repetition_max(PyObject* repet, std::int32_t index, std::int32_t parent_max,
                       std::int32_t* out) noexcept {
  long long value;
  if (native_repetition_at(repet, index, &value)) {
    if (larger_repetition(value, parent_max, out)) return true;
    // What converting numpy's item would raise.
    PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C long");
    return false;
  }
  Owned item = get_item(repet, index);
  if (!item) return false;
  Owned parent_obj = py_int(parent_max);
  if (!parent_obj) return false;
  int greater = compare_is_true(item.get(), parent_obj.get(), Py_GT);
  if (greater < 0) return false;
  return to_int32(greater ? item.get() : parent_obj.get(), out);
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
  *line = 107;
  if (!step_succeeded(text_score(child[kCumulMOV], acc->diff_sym[kDifferenceSym], a.l_texte1,
                                 a.l_texte2, &acc->f_x))) {
    return false;
  }

  // Largest repetition value among the paired blocks; a tie keeps the parent's.
  *line = 113;
  if (!paired_repetition_max(a.arrayRepetT1, a.i, parent[kInvMax], &child[kInvMax])) return false;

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
  child[kMovMax] = largest_of(parent[kMovMax], acc->max_mov_added1, acc->max_mov_added2);

  *line = 162;
  if (!step_succeeded(child_counts(parent, a.k, a.l, a.i, a.j, acc->nb_mov_added1,
                                   acc->nb_mov_added2, child)) ||
      !step_succeeded(paired_score(child, acc->diff_sym[kInvMinAfter], &acc->f_yINV))) {
    return false;
  }
  *line = 168;
  return step_succeeded(moved_score(child, acc->diff_sym[kMovMinAfter], &acc->f_yMOV));
}

}  // namespace cost
