#include "pairing_search/native_inputs.h"

#include <algorithm>

#include "host/conversions.h"
#include "host/integer_arrays.h"
#include "host/module_state.h"
#include "host/owned.h"
#include "host/plain_numbers.h"

namespace cost {

namespace {

using native_search::Buffer;
using native_search::DiffEntry;
using native_search::MinMaxItems;
using native_search::SearchProblem;
using native_search::ShiftedTotals;

constexpr int kKeyDepthLimit = 16;

bool is_sequence(PyObject* obj) noexcept { return PyList_CheckExact(obj) || PyTuple_CheckExact(obj); }

PyObject* const* items_of(PyObject* seq) noexcept { return PySequence_Fast_ITEMS(seq); }

// Hashed and compared by the interpreter without host code: an exact str or
// int, or an exact tuple of such keys.
bool is_plain_key(PyObject* obj, int depth = 0) noexcept {
  if (PyUnicode_CheckExact(obj) || PyLong_CheckExact(obj)) return true;
  if (!PyTuple_CheckExact(obj) || depth > kKeyDepthLimit) return false;
  for (Py_ssize_t n = 0; n < PyTuple_GET_SIZE(obj); ++n) {
    if (!is_plain_key(PyTuple_GET_ITEM(obj, n), depth + 1)) return false;
  }
  return true;
}

// A dict looked up without running any key's __eq__.
bool is_plain_dict(PyObject* obj) noexcept {
  if (!PyDict_CheckExact(obj)) return false;
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(obj, &pos, &key, &value)) {
    if (!is_plain_key(key)) return false;
  }
  return true;
}

// dict[key], borrowed, for a plain dict and a plain key; null when absent.
PyObject* plain_lookup(PyObject* dict, PyObject* key) noexcept {
  PyObject* found = PyDict_GetItemWithError(dict, key);
  if (!found) PyErr_Clear();
  return found;
}

PyObject* plain_lookup(PyObject* dict, long key) noexcept {
  Owned key_obj = Owned::steal(PyLong_FromLong(key));
  if (!key_obj) {
    PyErr_Clear();
    return nullptr;
  }
  return plain_lookup(dict, key_obj.get());
}

bool exact_int32(PyObject* obj, std::int32_t* out) noexcept {
  std::int64_t value;
  if (!plain_int32(obj, &value)) return false;
  *out = static_cast<std::int32_t>(value);
  return true;
}

// seq[n] of an exact list or tuple, borrowed; null where n is beyond it.
PyObject* sequence_item(PyObject* seq, Py_ssize_t n) noexcept {
  if (!is_sequence(seq) || n < 0 || n >= Py_SIZE(seq)) return nullptr;
  return items_of(seq)[n];
}

class ProblemReader {
 public:
  ProblemReader(const SearchArgs& args, bool priced_by_fct_cout, SearchProblem* problem,
                PositionObjects* positions) noexcept
      : a_(args), p_(*problem), positions_(*positions) {
    p_.priced_by_fct_cout = priced_by_fct_cout;
  }

  bool read() noexcept {
    if (!read_texts() || !read_candidates()) return false;
    // With no candidate at all nothing else is ever read.
    if (p_.node_count() == 0) return true;
    if (!read_diff_sym() || !read_running_totals()) return false;
    return !p_.priced_by_fct_cout || read_cost_inputs();
  }

 private:
  bool read_texts() noexcept;
  bool read_candidates() noexcept;
  bool read_block_positions(std::int32_t i, PyObject* positions) noexcept;
  bool read_diff_sym() noexcept;
  bool read_running_totals() noexcept;
  bool read_totals(PyObject* cell, Py_ssize_t kind, std::int32_t highest,
                   ShiftedTotals* out) noexcept;
  bool read_cost_inputs() noexcept;
  bool read_min_max(PyObject* table, std::int32_t highest, Buffer<MinMaxItems>* out) noexcept;
  bool read_repetitions(PyObject* obj, std::int64_t at_least,
                        native_search::RangeMax* out) noexcept;

  const SearchArgs& a_;
  SearchProblem& p_;
  PositionObjects& positions_;
  std::int32_t highest_i_ = -1, highest_j_ = -1;
};

bool ProblemReader::read_texts() noexcept {
  if (!is_sequence(a_.L1Static) || !is_sequence(a_.L2Static) ||
      Py_SIZE(a_.L1Static) >= INT32_MAX || Py_SIZE(a_.L2Static) >= INT32_MAX) {
    return false;
  }
  p_.n1 = static_cast<std::int32_t>(Py_SIZE(a_.L1Static));
  p_.n2 = static_cast<std::int32_t>(Py_SIZE(a_.L2Static));
  p_.text1_is_list = PyList_CheckExact(a_.L1Static);
  p_.text2_is_list = PyList_CheckExact(a_.L2Static);
  return true;
}

// dicoPos[2][L1Static[i]] for every block: the root's expansion reads them
// all, so a missing one is an error the search on host objects raises.
bool ProblemReader::read_candidates() noexcept {
  if (!is_plain_dict(a_.dicoPos)) return false;
  PyObject* by_block = plain_lookup(a_.dicoPos, 2);
  if (!by_block || !is_plain_dict(by_block)) return false;
  if (!p_.first_slot.reserve(static_cast<std::size_t>(p_.n1) + 1) ||
      !p_.positions_ascending.reserve(static_cast<std::size_t>(p_.n1))) {
    return false;
  }
  PyObject* const* blocks = items_of(a_.L1Static);
  for (std::int32_t i = 0; i < p_.n1; ++i) {
    if (!is_plain_key(blocks[i])) return false;
    PyObject* positions = plain_lookup(by_block, blocks[i]);
    if (!positions || !is_sequence(positions) || !read_block_positions(i, positions)) return false;
  }
  return p_.first_slot.push_back(static_cast<std::int32_t>(p_.slot_position.size()));
}

bool ProblemReader::read_block_positions(std::int32_t i, PyObject* positions) noexcept {
  const std::int32_t block_first = static_cast<std::int32_t>(p_.slot_position.size());
  if (!p_.first_slot.push_back(block_first)) return false;
  Py_ssize_t count = Py_SIZE(positions);
  PyObject* const* items = items_of(positions);
  bool ascending = true;
  std::int32_t previous = INT32_MIN;
  for (Py_ssize_t n = 0; n < count; ++n) {
    long long value;
    // A position beyond 32 bits is a candidate that the cost cannot take.
    if (!plain_int64(items[n], &value) || value > INT32_MAX) return false;
    // Positions before 0 are skipped by every expansion.
    std::int32_t position = value < 0 ? -1 : static_cast<std::int32_t>(value);
    ascending = ascending && position >= previous;
    previous = position;
    if (!p_.slot_position.push_back(position) || !p_.slot_node.push_back(-1)) return false;
  }
  p_.positions_ascending.push_back(ascending ? 1 : 0);

  // One node per distinct position: a repeated position evaluates the same
  // node again.  The node's key takes the position object of its first
  // slot, the one that puts it in the open set.
  std::int32_t block_end = static_cast<std::int32_t>(p_.slot_position.size());
  for (std::int32_t slot = block_first; slot < block_end; ++slot) {
    std::int32_t position = p_.slot_position[slot];
    if (position < 0) continue;
    std::int32_t node = -1;
    if (ascending) {
      if (slot > block_first && p_.slot_position[slot - 1] == position) {
        node = p_.slot_node[slot - 1];
      }
    } else {
      for (std::int32_t earlier = block_first; earlier < slot; ++earlier) {
        if (p_.slot_position[earlier] == position) {
          node = p_.slot_node[earlier];
          break;
        }
      }
    }
    if (node < 0) {
      node = static_cast<std::int32_t>(p_.node_count());
      if (!p_.node_i.push_back(i) || !p_.node_j.push_back(position) ||
          !positions_.add(items[slot - block_first])) {
        return false;
      }
      highest_i_ = std::max(highest_i_, i);
      highest_j_ = std::max(highest_j_, position);
    }
    p_.slot_node[slot] = node;
  }
  return true;
}

// The node of each pairing (i, j), found by its block and then by
// bisection among the block's nodes, sorted by j.
class NodeFinder {
 public:
  bool build(const SearchProblem& p) noexcept {
    std::size_t nodes = p.node_count();
    if (!block_first_.assign(static_cast<std::size_t>(p.n1) + 1, 0) ||
        !by_j_.resize(nodes)) {
      return false;
    }
    // Nodes are numbered block after block.
    for (std::size_t node = 0; node < nodes; ++node) {
      by_j_[node] = static_cast<std::int32_t>(node);
      ++block_first_[static_cast<std::size_t>(p.node_i[node]) + 1];
    }
    for (std::int32_t i = 0; i < p.n1; ++i) block_first_[i + 1] += block_first_[i];
    for (std::int32_t i = 0; i < p.n1; ++i) {
      std::sort(&by_j_[block_first_[i]], &by_j_[block_first_[i + 1]],
                [&p](std::int32_t a, std::int32_t b) { return p.node_j[a] < p.node_j[b]; });
    }
    return true;
  }

  // -1 where (i, j) is no node.
  std::int32_t find(const SearchProblem& p, long long i, long long j) const noexcept {
    if (i < 0 || i >= p.n1) return -1;
    const std::int32_t* first = &by_j_[block_first_[i]];
    const std::int32_t* last = &by_j_[block_first_[i + 1]];
    const std::int32_t* found = std::lower_bound(
        first, last, j, [&p](std::int32_t node, long long value) { return p.node_j[node] < value; });
    return found != last && p.node_j[*found] == j ? *found : -1;
  }

 private:
  Buffer<std::int32_t> block_first_;
  Buffer<std::int32_t> by_j_;
};

// diffSym[(i, j)] of every node: each is a candidate of the root, whose
// evaluation reads it.  Its keys are exact pairs of exact ints, so that the
// entry the search would look up for a node is the one whose key has the
// node's (i, j) as values: one pass over the dict finds every node's.
bool ProblemReader::read_diff_sym() noexcept {
  PyObject* diff_sym = a_.diffSym;
  if (!PyDict_CheckExact(diff_sym)) return false;
  std::size_t nodes = p_.node_count();
  bool by_fct_cout = p_.priced_by_fct_cout;
  NodeFinder finder;
  if (!finder.build(p_) ||
      (by_fct_cout ? !p_.diff.resize(nodes)
                   : !p_.remaining.resize(nodes) || !p_.block_count.resize(nodes))) {
    return false;
  }
  std::size_t found = 0;
  Py_ssize_t pos = 0;
  PyObject *key, *entry;
  while (PyDict_Next(diff_sym, &pos, &key, &entry)) {
    if (!PyTuple_CheckExact(key) || PyTuple_GET_SIZE(key) != 2 ||
        !PyLong_CheckExact(PyTuple_GET_ITEM(key, 0)) ||
        !PyLong_CheckExact(PyTuple_GET_ITEM(key, 1))) {
      return false;
    }
    long long i, j;
    if (!plain_int64(PyTuple_GET_ITEM(key, 0), &i) || !plain_int64(PyTuple_GET_ITEM(key, 1), &j)) {
      continue;  // beyond any node
    }
    std::int32_t node = finder.find(p_, i, j);
    if (node < 0) continue;
    ++found;
    if (!is_sequence(entry)) return false;
    Py_ssize_t size = Py_SIZE(entry);
    PyObject* const* items = items_of(entry);
    if (by_fct_cout) {
      // fct_cout unpacks exactly six ints and converts every one.
      DiffEntry& d = p_.diff[node];
      if (size != kDiffSymSize) return false;
      for (int n = 0; n < kDiffSymSize; ++n) {
        if (!exact_int32(items[n], &d.items[n])) return false;
      }
      continue;
    }
    // The basic cost reads item 0; the goal test compares item 1.
    std::int32_t remaining;
    if (size < 1 || !exact_int32(items[0], &remaining)) return false;
    std::int64_t blocks = SearchProblem::kNoBlockCount;
    if (size >= 2) {
      long long count;
      if (!PyLong_CheckExact(items[1])) return false;
      blocks = plain_int64(items[1], &count) && count >= 0 ? count : SearchProblem::kNeverEqual;
    }
    p_.remaining[node] = remaining;
    p_.block_count[node] = blocks;
  }
  // A node without an entry: the search raises its KeyError there.
  return found == nodes;
}

// coutFixe[t][kind]: items 0 to `highest` (every block index a step reads)
// and item -1, each an exact 32-bit int.
bool ProblemReader::read_totals(PyObject* cell, Py_ssize_t kind, std::int32_t highest,
                                ShiftedTotals* out) noexcept {
  PyObject* totals = sequence_item(cell, kind);
  if (!totals || !is_sequence(totals)) return false;
  Py_ssize_t size = Py_SIZE(totals);
  if (size < 1 || highest >= size) return false;
  PyObject* const* items = items_of(totals);
  Buffer<std::int32_t>& shifted = out->shifted;
  if (!shifted.assign(static_cast<std::size_t>(highest) + 2, 0) ||
      !exact_int32(items[size - 1], &shifted[0])) {
    return false;
  }
  for (std::int32_t x = 0; x <= highest; ++x) {
    if (!exact_int32(items[x], &shifted[x + 1])) return false;
  }
  return true;
}

bool ProblemReader::read_running_totals() noexcept {
  PyObject* text1 = sequence_item(a_.coutFixe, 0);
  PyObject* text2 = sequence_item(a_.coutFixe, 1);
  if (!text1 || !text2 || !read_totals(text1, 0, highest_i_, &p_.t1r) ||
      !read_totals(text2, 0, highest_j_, &p_.t2r)) {
    return false;
  }
  return !p_.priced_by_fct_cout || (read_totals(text1, 1, highest_i_, &p_.t1n) &&
                                    read_totals(text2, 1, highest_j_, &p_.t2n));
}

bool ProblemReader::read_min_max(PyObject* table, std::int32_t highest,
                                 Buffer<MinMaxItems>* out) noexcept {
  PyObject* first = plain_table_entry(table, 1);
  PyObject* second = first ? plain_table_entry(table, 2) : nullptr;
  if (!second || !is_sequence(first) || !is_sequence(second) || highest >= Py_SIZE(first) ||
      highest >= Py_SIZE(second) || !out->assign(static_cast<std::size_t>(highest) + 1, {})) {
    return false;
  }
  for (std::int32_t x = 0; x <= highest; ++x) {
    if (!exact_int32(items_of(first)[x], &(*out)[x].first) ||
        !exact_int32(items_of(second)[x], &(*out)[x].second)) {
      return false;
    }
  }
  return true;
}

// An exact integer ndarray, or an exact list or tuple of ints within 64 bits
// (which numpy's max turns into an int64 array), of `at_least` items.
bool ProblemReader::read_repetitions(PyObject* obj, std::int64_t at_least,
                                     native_search::RangeMax* out) noexcept {
  Buffer<std::int64_t> values;
  Py_buffer view;
  if (exact_ndarray_view(obj, &view)) {
    bool read = values.assign(static_cast<std::size_t>(view.shape[0]), 0) &&
                read_saturated_integers(view, values.data());
    PyBuffer_Release(&view);
    if (!read) return false;
  } else if (is_sequence(obj)) {
    Py_ssize_t size = Py_SIZE(obj);
    if (!values.assign(static_cast<std::size_t>(size), 0)) return false;
    for (Py_ssize_t n = 0; n < size; ++n) {
      long long value;
      if (!plain_int64(items_of(obj)[n], &value)) return false;
      values[n] = value;
    }
  } else {
    return false;
  }
  return static_cast<std::int64_t>(values.size()) >= at_least && out->build(values);
}

bool ProblemReader::read_cost_inputs() noexcept {
  // coeff[0], coeff[1], coeff[2] and the two lengths, as fct_cout's binding
  // converts them.
  float* coeff[] = {&p_.coeffX, &p_.coeffY, &p_.coeffZ};
  for (Py_ssize_t n = 0; n < 3; ++n) {
    PyObject* weight = sequence_item(a_.coeff, n);
    if (!weight || !(PyFloat_CheckExact(weight) || PyLong_CheckExact(weight))) return false;
    if (!to_single(weight, coeff[n])) {
      PyErr_Clear();
      return false;
    }
  }
  if (!exact_int32(a_.l_texte1, &p_.l_texte1) || !exact_int32(a_.l_texte2, &p_.l_texte2)) {
    return false;
  }
  if (!read_min_max(a_.dicoMinMax1, highest_i_, &p_.min_max1) ||
      !read_min_max(a_.dicoMinMax2, highest_j_, &p_.min_max2)) {
    return false;
  }
  // arrayRepetT1[i] is read for every node; arrayRepetT2 only sliced.
  if (!read_repetitions(a_.arrayRepetT1, std::int64_t{highest_i_} + 1, &p_.repet1) ||
      !read_repetitions(a_.arrayRepetT2, 0, &p_.repet2)) {
    return false;
  }
  // A zero score is replaced by 1.0 / sys.maxsize, known beforehand where
  // the module's `sys` is read without host code.
  PyObject* sys = PyDict_GetItemWithError(state().namespace_, state().names.sys);
  if (!sys) PyErr_Clear();
  if (sys && PyModule_CheckExact(sys)) {
    PyObject* maxsize = PyDict_GetItemWithError(PyModule_GetDict(sys), state().names.maxsize);
    if (maxsize && PyLong_CheckExact(maxsize)) {
      p_.zero_score_known = zero_score_replacement(&p_.zero_score);
    }
  }
  PyErr_Clear();
  return true;
}

}  // namespace

bool read_search_problem(const SearchArgs& args, bool priced_by_fct_cout,
                         native_search::SearchProblem* problem,
                         PositionObjects* positions) noexcept {
  return ProblemReader(args, priced_by_fct_cout, problem, positions).read();
}

}  // namespace cost
