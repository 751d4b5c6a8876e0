#include "pairing_search/pairing_search.h"

#include "host/host_ops.h"
#include "host/owned.h"
#include "host/plain_numbers.h"
#include "host/module_state.h"
#include "host/traceback.h"
#include "pairing_search/native_run.h"

namespace cost {

namespace {

constexpr Py_ssize_t kGoalLimit = 5;
constexpr Py_ssize_t kFctCoutArgCount = 21;

// container[key] for a host key; an exact int key takes the integer path,
// which gives the same result without host code.
Owned get_item_at(PyObject* container, PyObject* key) noexcept {
  long long index;
  if (plain_int64(key, &index)) return get_item(container, static_cast<Py_ssize_t>(index));
  return Owned::steal(PyObject_GetItem(container, key));
}

Owned add_host(PyObject* left, PyObject* right) noexcept {
  return Owned::steal(PyNumber_Add(left, right));
}

// Item n of one of the search's own node tuples (never fails).
PyObject* node_item(PyObject* node, Py_ssize_t n) noexcept { return PyTuple_GET_ITEM(node, n); }

// posB2 < parent_j + 1, 1 or 0, -1 on failure.  Exact ints give the same
// answer in C, without making the sum.
int position_before_parent(PyObject* posB2, PyObject* parent_j) noexcept {
  long long position, parent;
  if (plain_int64(posB2, &position) && plain_int64(parent_j, &parent)) return position <= parent;
  Owned after_parent = add_host(parent_j, state().constants.int_one);
  if (!after_parent) return -1;
  return compare_is_true(posB2, after_parent.get(), Py_LT);
}

// (posB1 + parent_i) + 1, in C when both are exact ints and nothing overflows.
Owned child_index(PyObject* posB1, PyObject* parent_i) noexcept {
  long long position, parent, sum;
  if (plain_int64(posB1, &position) && plain_int64(parent_i, &parent) &&
      !__builtin_add_overflow(position, parent, &sum) && !__builtin_add_overflow(sum, 1, &sum)) {
    return Owned::steal(PyLong_FromLongLong(sum));
  }
  Owned i = add_host(posB1, parent_i);
  if (!i) return Owned();
  return add_host(i.get(), state().constants.int_one);
}

// A cost that compares in C exactly as the host compares it: an exact
// float, or an exact int small enough to be a double without rounding.
struct PlainCost {
  double value = 0.0;

  bool less_than(const PlainCost& other) const noexcept { return value < other.value; }
};

bool plain_cost(PyObject* obj, PlainCost* out) noexcept {
  if (PyFloat_CheckExact(obj)) {
    out->value = PyFloat_AS_DOUBLE(obj);
    return true;
  }
  long long value;
  constexpr long long kExactInDouble = 1LL << 53;
  if (!plain_int64(obj, &value) || value > kExactInDouble || value < -kExactInDouble) return false;
  out->value = static_cast<double>(value);
  return true;
}

class PairingSearch {
 public:
  explicit PairingSearch(const SearchArgs& args) noexcept : a_(args) {}

  PyObject* run() noexcept {
    PyObject* result = search();
    if (!result) add_traceback_entry(kSearchQualname, line_);
    return result;
  }

 private:
  PyObject* search() noexcept;
  bool log_start() noexcept;
  bool expand() noexcept;
  bool expand_block(PyObject* posB1, Py_ssize_t index) noexcept;
  bool consider(PyObject* posB1, PyObject* posB2) noexcept;
  bool evaluate_with_fct_cout(PyObject* node, Owned* node_value, Owned* cout) noexcept;
  bool evaluate_basic(PyObject* node, Owned* node_value, Owned* cout) noexcept;
  bool merge(PyObject* node, PyObject* node_value, PyObject* cout) noexcept;
  bool select() noexcept;
  bool pick_cheapest(PyObject* map, int scan_line, int test_line, int fetch_line) noexcept;
  bool pick_cheapest_plain(PyObject* map) noexcept;
  int is_goal() noexcept;

  const SearchArgs& a_;
  int line_ = 0;
  Owned open_set_, closed_set_, goal_nodes_;
  Owned L1_, L2_;
  Owned best_;        // null stands for None
  Owned best_value_;  // null stands for None
};

PyObject* PairingSearch::search() noexcept {
  line_ = 238;
  if (!(open_set_ = Owned::steal(PyDict_New()))) return nullptr;
  line_ = 239;
  if (!(closed_set_ = Owned::steal(PyDict_New()))) return nullptr;
  line_ = 240;
  if (!(goal_nodes_ = Owned::steal(PyDict_New()))) return nullptr;
  L1_ = Owned::borrow(a_.L1Static);
  L2_ = Owned::borrow(a_.L2Static);
  if (!log_start()) return nullptr;

  const SharedConstants& constants = state().constants;
  best_ = Owned::borrow(constants.root_node);
  line_ = 247;
  int mo = PyObject_IsTrue(a_.MO);
  if (mo < 0) return nullptr;
  if (!mo) line_ = 248;
  Owned maxint = lookup_maxint();
  if (!maxint) return nullptr;
  Owned root_cost = add_host(constants.float_zero, maxint.get());
  if (!root_cost) return nullptr;
  best_value_ = Owned::steal(PyTuple_Pack(3, root_cost.get(), best_.get(),
                                          mo ? constants.zero_record : constants.int_zero));
  if (!best_value_) return nullptr;

  Owned native_best;
  switch (run_natively(a_, mo, closed_set_.get(), &native_best)) {
    case NativeRun::done:
      line_ = 314;
      return PyTuple_Pack(2, native_best.get(), closed_set_.get());
    case NativeRun::interrupted:
      line_ = mo ? 261 : 271;
      return nullptr;
    case NativeRun::not_taken:
      break;
  }

  for (;;) {
    if (!expand() || !select()) return nullptr;
    int goal = is_goal();
    if (goal < 0) return nullptr;
    if (!goal) continue;
    line_ = 307;
    if (PyDict_SetItem(goal_nodes_.get(), best_ ? best_.get() : Py_None,
                       best_value_ ? best_value_.get() : Py_None) < 0) {
      return nullptr;
    }
    line_ = 308;
    if (PyDict_GET_SIZE(open_set_.get()) == 0 || PyDict_GET_SIZE(goal_nodes_.get()) == kGoalLimit) {
      break;
    }
  }

  best_.reset();
  best_value_.reset();
  if (!pick_cheapest(goal_nodes_.get(), 310, 311, 313)) return nullptr;
  line_ = 314;
  return PyTuple_Pack(2, best_ ? best_.get() : Py_None, closed_set_.get());
}

// logging.debug, looked up at each message.
Owned lookup_debug() noexcept {
  Owned logging = lookup_global(state().names.logging);
  if (!logging) return Owned();
  return Owned::steal(PyObject_GetAttr(logging.get(), state().names.debug));
}

bool call_debug(PyObject* debug, PyObject* message) noexcept {
  return static_cast<bool>(call_one(debug, message));
}

// prefix + str(value)
Owned concat_text(const char* prefix, PyObject* value) noexcept {
  Owned text = Owned::steal(PyObject_Str(value));
  if (!text) return Owned();
  Owned head = Owned::steal(PyUnicode_FromString(prefix));
  if (!head) return Owned();
  return Owned::steal(PyUnicode_Concat(head.get(), text.get()));
}

bool PairingSearch::log_start() noexcept {
  line_ = 243;
  Owned debug = lookup_debug();
  if (!debug) return false;
  Py_ssize_t length1 = PyObject_Size(a_.L1Static);
  if (length1 < 0) return false;
  Py_ssize_t length2 = PyObject_Size(a_.L2Static);
  if (length2 < 0) return false;
  Owned message =
      Owned::steal(PyUnicode_FromFormat("len(L1)=%zd / len(L2)=%zd", length1, length2));
  if (!message || !call_debug(debug.get(), message.get())) return false;

  // Both maps are still empty, so their text is fixed.
  line_ = 244;
  if (!(debug = lookup_debug())) return false;
  if (!(message = Owned::steal(PyUnicode_FromString("openSet = {}")))) return false;
  if (!call_debug(debug.get(), message.get())) return false;
  line_ = 245;
  if (!(debug = lookup_debug())) return false;
  if (!(message = Owned::steal(PyUnicode_FromString("closedSet = {}")))) return false;
  return call_debug(debug.get(), message.get());
}

// Generates the children of `best_`: for each remaining block of text 1, the
// positions in text 2 at which that block occurs.
bool PairingSearch::expand() noexcept {
  line_ = 252;
  Owned L1 = Owned::borrow(L1_.get());
  Py_ssize_t length = PyObject_Size(L1.get());
  if (length < 0) return false;
  if (state().range == reinterpret_cast<PyObject*>(&PyRange_Type)) {
    // The builtin range yields exactly these ints.
    for (Py_ssize_t index = 0; index < length; ++index) {
      line_ = 252;
      Owned posB1 = Owned::steal(PyLong_FromSsize_t(index));
      if (!posB1 || !expand_block(posB1.get(), index)) return false;
    }
    return true;
  }
  Owned count = Owned::steal(PyLong_FromSsize_t(length));
  if (!count) return false;
  Owned values = call_one(state().range, count.get());
  if (!values) return false;
  Owned iterator = Owned::steal(PyObject_GetIter(values.get()));
  if (!iterator) return false;
  for (;;) {
    line_ = 252;
    Owned posB1 = Owned::steal(PyIter_Next(iterator.get()));
    if (!posB1) return !PyErr_Occurred();
    if (!expand_block(posB1.get(), -1)) return false;
  }
}

// `index` is posB1 as a C index when posB1 is known to be that exact int.
bool PairingSearch::expand_block(PyObject* posB1, Py_ssize_t index) noexcept {
  line_ = 254;
  Owned positions_by_block = get_item(a_.dicoPos, 2);
  if (!positions_by_block) return false;
  Owned block = index >= 0 ? get_item(L1_.get(), index) : get_item_at(L1_.get(), posB1);
  if (!block) return false;
  Owned positions = Owned::steal(PyObject_GetItem(positions_by_block.get(), block.get()));
  if (!positions) return false;
  Owned iterator = Owned::steal(PyObject_GetIter(positions.get()));
  if (!iterator) return false;
  for (;;) {
    line_ = 254;
    Owned posB2 = Owned::steal(PyIter_Next(iterator.get()));
    if (!posB2) return !PyErr_Occurred();
    if (!consider(posB1, posB2.get())) return false;
  }
}

bool PairingSearch::consider(PyObject* posB1, PyObject* posB2) noexcept {
  // The node being expanded stays alive whatever host code does meanwhile.
  Owned best = Owned::borrow(best_.get());

  // Only positions after the parent's j are paired.
  line_ = 255;
  int before = position_before_parent(posB2, node_item(best.get(), 1));
  if (before < 0) return false;
  if (before) return true;

  line_ = 257;
  Owned i = child_index(posB1, node_item(best.get(), 0));
  if (!i) return false;
  Owned node = Owned::steal(PyTuple_Pack(2, i.get(), posB2));
  if (!node) return false;

  line_ = 259;
  int mo = PyObject_IsTrue(a_.MO);
  if (mo < 0) return false;
  Owned node_value, cout;
  bool evaluated = mo ? evaluate_with_fct_cout(node.get(), &node_value, &cout)
                      : evaluate_basic(node.get(), &node_value, &cout);
  return evaluated && merge(node.get(), node_value.get(), cout.get());
}

bool PairingSearch::evaluate_with_fct_cout(PyObject* node, Owned* node_value,
                                           Owned* cout) noexcept {
  line_ = 261;
  Owned fct_cout = lookup_global(state().names.fct_cout);
  if (!fct_cout) return false;

  Owned args[kFctCoutArgCount];
  args[0] = Owned::borrow(node_item(best_.get(), 0));
  args[1] = Owned::borrow(node_item(best_.get(), 1));
  args[2] = Owned::borrow(node_item(node, 0));
  args[3] = Owned::borrow(node_item(node, 1));
  args[4] = Owned::borrow(a_.diffSym);
  // The running totals: coutFixe[t][0] and coutFixe[t][1], coutFixe[t]
  // fetched for each.
  for (Py_ssize_t text = 0; text < 2; ++text) {
    line_ = 262 + static_cast<int>(text);
    for (Py_ssize_t kind = 0; kind < 2; ++kind) {
      Owned cell = get_item(a_.coutFixe, text);
      if (!cell) return false;
      if (!(args[5 + 2 * text + kind] = get_item(cell.get(), kind))) return false;
    }
  }
  args[9] = Owned::borrow(best_value_.get());
  args[10] = Owned::borrow(a_.dicoMinMax1);
  args[11] = Owned::borrow(a_.dicoMinMax2);
  args[12] = Owned::borrow(a_.lSuppression);
  args[13] = Owned::borrow(a_.lInsertion);
  args[14] = Owned::borrow(a_.arrayRepetT1);
  args[15] = Owned::borrow(a_.arrayRepetT2);
  line_ = 266;
  for (Py_ssize_t n = 0; n < 3; ++n) {
    if (!(args[16 + n] = get_item(a_.coeff, n))) return false;
  }
  args[19] = Owned::borrow(a_.l_texte1);
  args[20] = Owned::borrow(a_.l_texte2);

  PyObject* argv[kFctCoutArgCount];
  for (Py_ssize_t n = 0; n < kFctCoutArgCount; ++n) argv[n] = args[n].get();
  line_ = 261;
  if (fct_cout.get() == state().fct_cout_function) {
    // Still this module's own function: its binding layer without the call
    // machinery in between.
    if (Py_EnterRecursiveCall(" while calling a Python object")) return false;
    *node_value = Owned::steal(state().fct_cout_binding(argv, kFctCoutArgCount, nullptr));
    Py_LeaveRecursiveCall();
  } else {
    *node_value = call_vector(fct_cout.get(), argv, kFctCoutArgCount);
  }
  if (!*node_value) return false;

  line_ = 269;
  if (!(*cout = get_item(node_value->get(), 0))) return false;
  line_ = 260;
  Owned debug = lookup_debug();
  if (!debug) return false;
  Owned message = concat_text("cout=", cout->get());
  return message && call_debug(debug.get(), message.get());
}

// left + right, in C when both are exact ints and the sum fits 64 bits.
Owned add_ints(PyObject* left, PyObject* right) noexcept {
  long long a, b, sum;
  if (plain_int64(left, &a) && plain_int64(right, &b) && !__builtin_add_overflow(a, b, &sum)) {
    return Owned::steal(PyLong_FromLongLong(sum));
  }
  return add_host(left, right);
}

// parent_cost + ((T1R[i - 1] - T1R[k]) + (T2R[j - 1] - T2R[l])), the
// repeated blocks the step passes over.  Plain ints in exact lists give the
// host's result in C, with no host code to run in between.
Owned add_passed_over_cost(PyObject* parent_cost, PyObject* T1R, PyObject* T2R, PyObject* i,
                           PyObject* j, PyObject* k, PyObject* l) noexcept {
  long long ci, cj, ck, cl, base, before_i, before_j, total;
  std::int64_t a, b, c, d;
  if (plain_int64(i, &ci) && plain_int64(j, &cj) && plain_int64(k, &ck) && plain_int64(l, &cl) &&
      plain_int64(parent_cost, &base) && !__builtin_sub_overflow(ci, 1, &before_i) &&
      !__builtin_sub_overflow(cj, 1, &before_j) && plain_item(T1R, before_i, &a) &&
      plain_item(T1R, ck, &b) && plain_item(T2R, before_j, &c) && plain_item(T2R, cl, &d) &&
      !__builtin_add_overflow(base, (a - b) + (c - d), &total)) {
    return Owned::steal(PyLong_FromLongLong(total));
  }
  PyObject* int_one = state().constants.int_one;
  Owned index = Owned::steal(PyNumber_Subtract(i, int_one));
  if (!index) return Owned();
  Owned moved1 = get_item_at(T1R, index.get());
  if (!moved1) return Owned();
  Owned item = get_item_at(T1R, k);
  if (!item) return Owned();
  moved1 = Owned::steal(PyNumber_Subtract(moved1.get(), item.get()));
  if (!moved1) return Owned();
  if (!(index = Owned::steal(PyNumber_Subtract(j, int_one)))) return Owned();
  Owned moved2 = get_item_at(T2R, index.get());
  if (!moved2) return Owned();
  if (!(item = get_item_at(T2R, l))) return Owned();
  moved2 = Owned::steal(PyNumber_Subtract(moved2.get(), item.get()));
  if (!moved2) return Owned();
  Owned moved = add_host(moved1.get(), moved2.get());
  if (!moved) return Owned();
  return add_host(parent_cost, moved.get());
}

// The search's own cost when fct_cout is not used: g is the cost of the
// repeated blocks the path passed over, h the difference left after the
// pairing.
bool PairingSearch::evaluate_basic(PyObject* node, Owned* node_value, Owned* cout) noexcept {
  line_ = 271;
  PyObject* k = node_item(best_.get(), 0);
  PyObject* l = node_item(best_.get(), 1);
  PyObject* i = node_item(node, 0);
  PyObject* j = node_item(node, 1);

  Owned cell = get_item(a_.coutFixe, 0);
  if (!cell) return false;
  Owned T1R = get_item(cell.get(), 0);
  if (!T1R) return false;
  if (!(cell = get_item(a_.coutFixe, 1))) return false;
  Owned T2R = get_item(cell.get(), 0);
  if (!T2R) return false;

  Owned cF = get_item(best_value_.get(), 2);
  if (!cF) return false;
  if (!(cF = add_passed_over_cost(cF.get(), T1R.get(), T2R.get(), i, j, k, l))) return false;

  Owned key = Owned::steal(PyTuple_Pack(2, i, j));
  if (!key) return false;
  Owned entry = Owned::steal(PyObject_GetItem(a_.diffSym, key.get()));
  if (!entry) return false;
  Owned remaining = get_item(entry.get(), 0);
  if (!remaining) return false;
  if (!(*cout = add_ints(cF.get(), remaining.get()))) return false;

  line_ = 272;
  *node_value = Owned::steal(PyTuple_Pack(3, cout->get(), best_.get(), cF.get()));
  return static_cast<bool>(*node_value);
}

// 1 when map[node][0] > cout, 0 when not, -1 on failure.
int known_cost_is_higher(PyObject* map, PyObject* node, PyObject* cout) noexcept {
  Owned known = Owned::steal(PyObject_GetItem(map, node));
  if (!known) return -1;
  Owned known_cost = get_item(known.get(), 0);
  if (!known_cost) return -1;
  return compare_is_true(known_cost.get(), cout, Py_GT);
}

// Only a strictly lower cost replaces a known node; a closed node reached
// more cheaply is reopened at the end of the open set's order.
bool PairingSearch::merge(PyObject* node, PyObject* node_value, PyObject* cout) noexcept {
  PyObject* open_set = open_set_.get();
  PyObject* closed_set = closed_set_.get();
  line_ = 273;
  int known = PyDict_Contains(closed_set, node);
  if (known < 0) return false;
  if (known) {
    line_ = 274;
    int higher = known_cost_is_higher(closed_set, node, cout);
    if (higher <= 0) return higher == 0;
    line_ = 275;
    if (PyDict_SetItem(open_set, node, node_value) < 0) return false;
    line_ = 276;
    return PyDict_DelItem(closed_set, node) == 0;
  }
  line_ = 277;
  if ((known = PyDict_Contains(open_set, node)) < 0) return false;
  if (known) {
    line_ = 278;
    int higher = known_cost_is_higher(open_set, node, cout);
    if (higher <= 0) return higher == 0;
    line_ = 279;
  } else {
    line_ = 280;
  }
  return PyDict_SetItem(open_set, node, node_value) == 0;
}

// best_, best_value_ = the first key of `map` whose value has the lowest
// item 0, and its value (both stay None when the map is empty).
bool PairingSearch::pick_cheapest(PyObject* map, int scan_line, int test_line,
                                  int fetch_line) noexcept {
  if (pick_cheapest_plain(map)) return true;
  line_ = scan_line;
  Owned iterator = Owned::steal(PyObject_GetIter(map));
  if (!iterator) return false;
  for (;;) {
    line_ = scan_line;
    Owned key = Owned::steal(PyIter_Next(iterator.get()));
    if (!key) return !PyErr_Occurred();
    line_ = test_line;
    if (best_) {
      Owned value = Owned::steal(PyObject_GetItem(map, key.get()));
      if (!value) return false;
      Owned cost = get_item(value.get(), 0);
      if (!cost) return false;
      Owned best_cost = get_item(best_value_.get(), 0);
      if (!best_cost) return false;
      int cheaper = compare_is_true(cost.get(), best_cost.get(), Py_LT);
      if (cheaper < 0) return false;
      if (!cheaper) continue;
    }
    best_ = std::move(key);
    line_ = fetch_line;
    if (!(best_value_ = Owned::steal(PyObject_GetItem(map, best_.get())))) return false;
  }
}

// The same choice when every key is a node of two exact ints and every cost
// an exact float or int: the scan then runs no host code, each map[key] is
// the value beside the key, and C comparisons give the host's answers.
// False, with nothing changed, when an entry is not of that kind.
bool PairingSearch::pick_cheapest_plain(PyObject* map) noexcept {
  PyObject* chosen_key = nullptr;
  PyObject* chosen_value = nullptr;
  PlainCost chosen_cost;
  Py_ssize_t pos = 0;
  PyObject* key;
  PyObject* value;
  while (PyDict_Next(map, &pos, &key, &value)) {
    PlainCost cost;
    if (!PyTuple_CheckExact(key) || PyTuple_GET_SIZE(key) != 2 ||
        !PyLong_CheckExact(node_item(key, 0)) || !PyLong_CheckExact(node_item(key, 1)) ||
        !PyTuple_CheckExact(value) || PyTuple_GET_SIZE(value) < 1 ||
        !plain_cost(PyTuple_GET_ITEM(value, 0), &cost)) {
      return false;
    }
    if (!chosen_key || cost.less_than(chosen_cost)) {
      chosen_key = key;
      chosen_value = value;
      chosen_cost = cost;
    }
  }
  best_ = Owned::borrow(chosen_key);
  best_value_ = Owned::borrow(chosen_value);
  return true;
}

bool PairingSearch::select() noexcept {
  best_.reset();
  best_value_.reset();
  line_ = 294;
  if (PyDict_GET_SIZE(open_set_.get()) == 0) return true;
  if (!pick_cheapest(open_set_.get(), 295, 296, 298)) return false;

  Owned best = Owned::borrow(best_.get());
  line_ = 299;
  Owned debug = lookup_debug();
  if (!debug || !call_debug(debug.get(), best.get())) return false;

  // The remaining blocks, cut from the inputs after the selected pairing.
  PyObject* int_one = state().constants.int_one;
  line_ = 300;
  Owned start = add_host(node_item(best.get(), 0), int_one);
  if (!start || !(L1_ = get_slice(a_.L1Static, start.get(), Py_None))) return false;
  line_ = 301;
  if (!(start = add_host(node_item(best.get(), 1), int_one))) return false;
  if (!(L2_ = get_slice(a_.L2Static, start.get(), Py_None))) return false;

  line_ = 302;
  if (PyDict_DelItem(open_set_.get(), best.get()) < 0) return false;
  line_ = 303;
  return PyDict_SetItem(closed_set_.get(), best.get(), best_value_.get()) == 0;
}

// 1, 0, or -1 on failure.
int is_empty_list(PyObject* seq) noexcept {
  if (PyList_CheckExact(seq)) return PyList_GET_SIZE(seq) == 0;
  Owned empty = Owned::steal(PyList_New(0));
  if (!empty) return -1;
  return compare_is_true(seq, empty.get(), Py_EQ);
}

int PairingSearch::is_goal() noexcept {
  line_ = 305;
  Owned L1 = Owned::borrow(L1_.get());
  Owned L2 = Owned::borrow(L2_.get());
  int holds = is_empty_list(L1.get());
  if (holds != 0) return holds;
  if ((holds = is_empty_list(L2.get())) != 0) return holds;
  if (best_) {
    // Every block left is part of the difference: nothing more to pair.
    Owned best = Owned::borrow(best_.get());
    Py_ssize_t left1 = PyObject_Size(L1.get());
    if (left1 < 0) return -1;
    Py_ssize_t left2 = PyObject_Size(L2.get());
    if (left2 < 0) return -1;
    Owned left = Owned::steal(PyLong_FromSsize_t(left1 + left2));
    if (!left) return -1;
    Owned key = Owned::steal(PyTuple_Pack(2, node_item(best.get(), 0), node_item(best.get(), 1)));
    if (!key) return -1;
    Owned entry = Owned::steal(PyObject_GetItem(a_.diffSym, key.get()));
    if (!entry) return -1;
    Owned blocks = get_item(entry.get(), 1);
    if (!blocks) return -1;
    if ((holds = compare_is_true(left.get(), blocks.get(), Py_EQ)) != 0) return holds;
  }
  line_ = 306;
  return PyDict_GET_SIZE(open_set_.get()) == 0;
}

}  // namespace

PyObject* deplacements_pond_Astar_impl(const SearchArgs& args) noexcept {
  return PairingSearch(args).run();
}

}  // namespace cost
