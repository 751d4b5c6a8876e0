/*
 * Holds the module's single process-wide state, tears it down, and resolves global names against
 * it as Python would. Lookups use the namespace and builtins stored in that state, so they need a
 * loaded module. Names are resolved afresh at each call, so rebinding a global such as `sys` takes
 * effect at once.
 */
#include "host/module_state.h"

#include "host/conversions.h"

namespace cost {

ModuleState& state() noexcept {
  // Built on first use, so no other static initializer can see it unconstructed.
  static ModuleState instance;
  return instance;
}

void clear_loaded_state() noexcept {
  ModuleState& s = state();
  // Detach everything first: releasing an object may run host code that
  // imports the module again.
  PyObject* owned[] = {s.module,
                       s.builtins,
                       s.range,
                       s.fct_cout_function,
                       s.numpy_max,
                       s.ndarray_type,
                       s.names.sys,
                       s.names.logging,
                       s.names.numpy,
                       s.names.fct_cout,
                       s.names.range,
                       s.names.max,
                       s.names.debug,
                       s.names.maxsize,
                       s.constants.float_zero,
                       s.constants.float_one,
                       s.constants.int_zero,
                       s.constants.int_one,
                       s.constants.int_minus_one,
                       s.constants.root_node,
                       s.constants.zero_record};
  // The copy keeps the parameter names and logging originals reachable after the reset, for
  // release below.
  ModuleState old = s;
  s = ModuleState();
  s.owning_interpreter = old.owning_interpreter;
  forget_logging(&old.logging_originals);
  // The null-tolerant release lets this also clean up after a load that stopped halfway.
  for (PyObject* obj : owned) Py_XDECREF(obj);
  for (PyObject* name : old.fct_cout_parameters) Py_XDECREF(name);
  for (PyObject* name : old.search_parameters) Py_XDECREF(name);
}

Owned lookup_global(PyObject* name) noexcept {
  ModuleState& s = state();
  PyObject* found = PyDict_GetItemWithError(s.namespace_, name);
  if (found) return Owned::borrow(found);
  // A missing key and a failed lookup both give null; only a missing key may fall through to
  // builtins.
  if (PyErr_Occurred()) return Owned();
  Owned builtin = Owned::steal(PyObject_GetAttr(s.builtins, name));
  if (builtin) return builtin;
  // Only AttributeError means the name is absent; other exceptions pass through unchanged.
  if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
    PyErr_Clear();
    PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
  }
  return Owned();
}

Owned lookup_maxint() noexcept {
  Owned sys = lookup_global(state().names.sys);
  if (!sys) return Owned();
  return Owned::steal(PyObject_GetAttr(sys.get(), state().names.maxsize));
}

bool zero_score_replacement(float* out) noexcept {
  Owned maxint = lookup_maxint();
  if (!maxint) return false;
  // With a maxint of 2^63 - 1 this gives about 1.08e-19, still a normal single, so its reciprocal
  // remains finite.
  Owned q = Owned::steal(PyNumber_TrueDivide(state().constants.float_one, maxint.get()));
  return q && to_single(q.get(), out);
}

}  // namespace cost
