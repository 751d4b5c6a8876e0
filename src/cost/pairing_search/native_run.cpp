#include "pairing_search/native_run.h"

#include <chrono>

#include "host/module_state.h"
#include "host/quiet_logging.h"
#include "native_search/search_engine.h"
#include "pairing_search/native_inputs.h"

namespace cost {

namespace {

using native_search::Buffer;
using native_search::Control;
using native_search::Outcome;
using native_search::SearchEngine;
using native_search::SearchProblem;

// Signal handlers get a chance this often while the GIL is released.
constexpr std::chrono::milliseconds kSignalInterval{5};

#if PY_VERSION_HEX >= 0x030C0000
// A sys.monitoring tool would see the calls of the debug messages.
bool monitoring_tool_registered() noexcept {
  PyObject* monitoring = PySys_GetObject("monitoring");
  if (!monitoring) return false;
  if (!PyModule_CheckExact(monitoring)) return true;
  Owned name = Owned::steal(PyUnicode_InternFromString("get_tool"));
  PyObject* get_tool = name ? PyDict_GetItemWithError(PyModule_GetDict(monitoring), name.get())
                            : nullptr;
  if (!get_tool || !PyCFunction_Check(get_tool)) {
    PyErr_Clear();
    return true;
  }
  Owned keep = Owned::borrow(get_tool);
  for (long tool = 0; tool < 6; ++tool) {
    Owned id = Owned::steal(PyLong_FromLong(tool));
    Owned owner = id ? Owned::steal(PyObject_CallOneArg(get_tool, id.get())) : Owned();
    if (!owner) {
      PyErr_Clear();
      return true;
    }
    if (owner.get() != Py_None) return true;
  }
  return false;
}
#endif

// ns[name] for the module namespace, whose keys are all strs (checked with
// the logging state); borrowed.
PyObject* module_global(PyObject* name) noexcept {
  PyObject* found = PyDict_GetItemWithError(state().namespace_, name);
  if (!found) PyErr_Clear();
  return found;
}

bool caller_cannot_tell(const SearchArgs& a, bool priced_by_fct_cout) noexcept {
  const ModuleState& s = state();
  PyThreadState* thread = PyThreadState_Get();
  if (thread->c_tracefunc || thread->c_profilefunc) return false;
#if PY_VERSION_HEX >= 0x030C0000
  if (monitoring_tool_registered()) return false;
#endif
  if (s.range != reinterpret_cast<PyObject*>(&PyRange_Type)) return false;
  // Its truth is tested for every candidate.
  if (a.MO != Py_None && !PyBool_Check(a.MO) && !PyLong_CheckExact(a.MO)) return false;
  if (!debug_messages_are_inert()) return false;
  if (!priced_by_fct_cout) return true;
  PyObject* numpy = module_global(s.names.numpy);
  if (module_global(s.names.fct_cout) != s.fct_cout_function || !numpy ||
      !PyModule_CheckExact(numpy) || !s.numpy_max) {
    return false;
  }
  PyObject* max = PyDict_GetItemWithError(PyModule_GetDict(numpy), s.names.max);
  if (!max) PyErr_Clear();
  return max == s.numpy_max;
}

bool keep_going(void*) noexcept { return true; }

struct SignalWatch {
  PyThreadState* released;
  std::chrono::steady_clock::time_point next_check;
};

// Retakes the GIL now and then to run the signal handlers; a handler that
// raises (Ctrl-C) stops the search.
bool attend_to_signals(void* context) noexcept {
  auto* watch = static_cast<SignalWatch*>(context);
  auto now = std::chrono::steady_clock::now();
  if (now < watch->next_check) return true;
  watch->next_check = now + kSignalInterval;
  PyEval_RestoreThread(watch->released);
  int failed = PyErr_CheckSignals();
  watch->released = PyEval_SaveThread();
  return failed == 0;
}

// A new tuple of ints, or null.
PyObject* int_tuple(const std::int32_t* items, int count) noexcept {
  Owned tuple = Owned::steal(PyTuple_New(count));
  if (!tuple) return nullptr;
  for (int n = 0; n < count; ++n) {
    PyObject* item = PyLong_FromLong(items[n]);
    if (!item) return nullptr;
    PyTuple_SET_ITEM(tuple.get(), n, item);
  }
  return tuple.release();
}

// The closed set's keys and values as the search on host objects makes
// them.  A node's key is the tuple made when it entered the open set; it
// enters anew (a new key object) each time it is reopened, and the basic
// cost's values hold their predecessor's key object of the time.
template <class Pricing>
class ResultBuilder {
 public:
  ResultBuilder(const SearchProblem& problem, const PositionObjects& positions,
                const SearchEngine<Pricing>& engine) noexcept
      : p_(problem), positions_(positions), engine_(engine) {}

  ~ResultBuilder() {
    for (std::size_t n = 0; n < final_keys_.size(); ++n) Py_XDECREF(final_keys_[n]);
  }

  bool build(PyObject* closed_set, Owned* best) noexcept {
    if (!final_keys_.assign(p_.node_count(), nullptr)) return false;
    const Buffer<std::int32_t>& order = engine_.closed_order();
    for (std::size_t n = 0; n < order.size(); ++n) {
      std::int32_t node = order[n];
      PyObject* node_key = key(node, engine_.generation(node));
      Owned value = node_value(node);
      if (!node_key || !value || PyDict_SetItem(closed_set, node_key, value.get()) < 0) return false;
    }
    if (engine_.best_goal() < 0) {
      *best = Owned::borrow(Py_None);
      return true;
    }
    *best = Owned::borrow(key(engine_.best_goal(), engine_.best_goal_generation()));
    return static_cast<bool>(*best);
  }

 private:
  // Borrowed from the builder's memo.
  PyObject* key(std::int32_t node, std::uint32_t generation) noexcept {
    bool final_key = generation == engine_.generation(node);
    if (final_key && final_keys_[node]) return final_keys_[node];
    Owned memo_key;
    if (!final_key) {
      if (!older_keys_ && !(older_keys_ = Owned::steal(PyDict_New()))) return nullptr;
      memo_key = Owned::steal(
          PyLong_FromUnsignedLongLong((static_cast<unsigned long long>(node) << 32) | generation));
      if (!memo_key) return nullptr;
      if (PyObject* known = PyDict_GetItemWithError(older_keys_.get(), memo_key.get())) return known;
      if (PyErr_Occurred()) return nullptr;
    }
    Owned i = Owned::steal(PyLong_FromLong(p_.node_i[node]));
    if (!i) return nullptr;
    Owned made = Owned::steal(PyTuple_Pack(2, i.get(), positions_[node]));
    if (!made) return nullptr;
    if (final_key) return final_keys_[node] = made.release();
    if (PyDict_SetItem(older_keys_.get(), memo_key.get(), made.get()) < 0) return nullptr;
    return made.get();
  }

  Owned node_value(std::int32_t node) noexcept { return value_object(node, engine_.value(node)); }
  Owned value_object(std::int32_t node, const native_search::FctCoutValue& v) noexcept;
  Owned value_object(std::int32_t node, const native_search::BasicValue& v) noexcept;

  const SearchProblem& p_;
  const PositionObjects& positions_;
  const SearchEngine<Pricing>& engine_;
  Buffer<PyObject*> final_keys_;
  Owned older_keys_;
};

// (cost, (k, l), record), as fct_cout returns it.
template <class Pricing>
Owned ResultBuilder<Pricing>::value_object(std::int32_t,
                                           const native_search::FctCoutValue& v) noexcept {
  std::int32_t k = v.parent < 0 ? -1 : p_.node_i[v.parent];
  std::int32_t l = v.parent < 0 ? -1 : p_.node_j[v.parent];
  Owned value = Owned::steal(PyTuple_New(3));
  if (!value) return Owned();
  PyObject* cost = PyFloat_FromDouble(static_cast<double>(v.cost));
  if (!cost) return Owned();
  PyTuple_SET_ITEM(value.get(), 0, cost);
  const std::int32_t predecessor[] = {k, l};
  PyObject* pair = int_tuple(predecessor, 2);
  if (!pair) return Owned();
  PyTuple_SET_ITEM(value.get(), 1, pair);
  PyObject* record = int_tuple(v.record, kRecordSize);
  if (!record) return Owned();
  PyTuple_SET_ITEM(value.get(), 2, record);
  return value;
}

// (cout, best, cF), `best` the predecessor's key object.
template <class Pricing>
Owned ResultBuilder<Pricing>::value_object(std::int32_t node,
                                           const native_search::BasicValue& v) noexcept {
  PyObject* predecessor =
      v.parent < 0 ? state().constants.root_node : key(v.parent, v.parent_generation);
  std::int64_t cost = engine_.cost(node);
  Owned cout = Owned::steal(PyLong_FromLongLong(cost));
  Owned cF = Owned::steal(PyLong_FromLongLong(engine_.pricing().record(node, cost)));
  if (!predecessor || !cout || !cF) return Owned();
  return Owned::steal(PyTuple_Pack(3, cout.get(), predecessor, cF.get()));
}

template <class Pricing>
NativeRun run_engine(const SearchProblem& problem, const PositionObjects& positions,
                     PyObject* closed_set, Owned* best) noexcept {
  SearchEngine<Pricing> engine(problem);
  SignalWatch watch{nullptr, std::chrono::steady_clock::now() + kSignalInterval};
  // Handlers run on one thread only; on any other PyErr_CheckSignals runs
  // none, and retaking the GIL for it would only keep the search waiting
  // while other threads hold it.
  const Control control = _PyOS_IsMainThread() ? Control{attend_to_signals, &watch}
                                               : Control{keep_going, nullptr};
  watch.released = PyEval_SaveThread();
  Outcome outcome = engine.run(control);
  PyEval_RestoreThread(watch.released);
  if (outcome == Outcome::interrupted) return NativeRun::interrupted;
  if (outcome == Outcome::unreproducible) return NativeRun::not_taken;
  if (ResultBuilder<Pricing>(problem, positions, engine).build(closed_set, best)) {
    return NativeRun::done;
  }
  // Out of memory while building: leave no partial result behind.
  PyErr_Clear();
  PyDict_Clear(closed_set);
  best->reset();
  return NativeRun::not_taken;
}

}  // namespace

NativeRun run_natively(const SearchArgs& args, bool priced_by_fct_cout, PyObject* closed_set,
                       Owned* best) noexcept {
  if (!caller_cannot_tell(args, priced_by_fct_cout)) return NativeRun::not_taken;
  SearchProblem problem;
  PositionObjects positions;
  if (!read_search_problem(args, priced_by_fct_cout, &problem, &positions)) {
    PyErr_Clear();
    return NativeRun::not_taken;
  }
  return native_search::with_pricing_of(problem, [&](auto priced_by) {
    using Pricing = typename decltype(priced_by)::Pricing;
    return run_engine<Pricing>(problem, positions, closed_set, best);
  });
}

}  // namespace cost
