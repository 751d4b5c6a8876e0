/*
 * Records logging's functions, their code objects and the root logger at load, and later compares
 * the live objects with that record to tell whether a debug call would do nothing. The record is
 * filled all or nothing, lives in the module state and is released by forget_logging. The check
 * follows the path of a debug call, from the module namespace through logging's globals and the
 * root logger's class to its instance dict, and a mismatch at any step answers false.
 */
#include "host/quiet_logging.h"

#include "host/module_state.h"
#include "host/owned.h"

namespace cost {

namespace {

constexpr long kDebugLevel = 10;

// dict[name], borrowed; null when absent.  Keys are compared as strings
// only where every key is an exact str (see only_str_keys).
PyObject* dict_item(PyObject* dict, const char* name) noexcept {
  if (!dict || !PyDict_Check(dict)) return nullptr;
  Owned key = Owned::steal(PyUnicode_InternFromString(name));
  PyObject* found = key ? PyDict_GetItemWithError(dict, key.get()) : nullptr;
  // An absent key sets no exception, but a failed look-up or interning does; callers get a plain
  // null for both.
  if (!found) PyErr_Clear();
  return found;
}

// A dict whose keys are all of exactly `type` (str, int) is looked up
// without running any key's __eq__.
bool keys_exactly_of(PyObject* dict, PyTypeObject* type) noexcept {
  // An empty dict passes, since it holds no key whose __eq__ could run.
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    if (Py_TYPE(key) != type) return false;
  }
  return true;
}

bool only_str_keys(PyObject* dict) noexcept { return keys_exactly_of(dict, &PyUnicode_Type); }

// A plain function defined in the module whose namespace is `globals`.
PyObject* function_of(PyObject* candidate, PyObject* globals) noexcept {
  // Comparing the globals by identity refuses a function from another module that was put in place
  // of logging's own.
  if (!candidate || !PyFunction_Check(candidate) || Py_TYPE(candidate) != &PyFunction_Type ||
      PyFunction_GetGlobals(candidate) != globals) {
    return nullptr;
  }
  return candidate;
}

// `name` along the type's method resolution order, as attribute lookup
// finds it; borrowed, null when no class defines it.
PyObject* class_attribute(PyTypeObject* type, const char* name) noexcept {
  Owned key = Owned::steal(PyUnicode_InternFromString(name));
  if (!key) {
    PyErr_Clear();
    return nullptr;
  }
  // The look-up does not bind descriptors, so the raw function comes back and can be compared by
  // identity.
  return _PyType_Lookup(type, key.get());
}

bool is_exact_int(PyObject* obj, long value) noexcept {
  if (!obj || !PyLong_CheckExact(obj)) return false;
  int overflow = 0;
  return PyLong_AsLongAndOverflow(obj, &overflow) == value && overflow == 0;
}

void keep(PyObject** slot, PyObject* obj) noexcept {
  Py_INCREF(obj);
  *slot = obj;
}

}  // namespace

void remember_logging(PyObject* logging_module, PyObject* builtins,
                      LoggingOriginals* out) noexcept {
  if (!logging_module || !PyModule_CheckExact(logging_module)) return;
  PyObject* globals = PyModule_GetDict(logging_module);
  PyObject* debug = function_of(dict_item(globals, "debug"), globals);
  PyObject* root = dict_item(globals, "root");
  PyObject* root_logger_type = dict_item(globals, "RootLogger");
  PyObject* logger_type = dict_item(globals, "Logger");
  PyObject* len = dict_item(PyModule_GetDict(builtins), "len");
  // The root must be of exactly the RootLogger type, not a subclass, because a subclass could
  // override the methods recorded below.
  if (!debug || !root || !root_logger_type || !PyType_Check(root_logger_type) || !logger_type ||
      !PyType_Check(logger_type) || Py_TYPE(root) != reinterpret_cast<PyTypeObject*>(root_logger_type) ||
      !len || !PyCFunction_Check(len)) {
    PyErr_Clear();
    return;
  }
  PyTypeObject* logger = reinterpret_cast<PyTypeObject*>(logger_type);
  PyObject* logger_debug = function_of(class_attribute(logger, "debug"), globals);
  PyObject* is_enabled_for = function_of(class_attribute(logger, "isEnabledFor"), globals);
  if (!logger_debug || !is_enabled_for) {
    PyErr_Clear();
    return;
  }
  // References are taken only after every check has passed, so a non-null module implies that the
  // other slots are filled too. debug_messages_are_inert relies on this when it tests the module
  // alone.
  keep(&out->module, logging_module);
  keep(&out->debug, debug);
  // The code object is kept beside the function because assigning to __code__ changes what a
  // function does while its identity stays the same.
  keep(&out->debug_code, PyFunction_GetCode(debug));
  keep(&out->root, root);
  keep(&out->root_logger_type, root_logger_type);
  keep(&out->logger_debug, logger_debug);
  keep(&out->logger_debug_code, PyFunction_GetCode(logger_debug));
  keep(&out->is_enabled_for, is_enabled_for);
  keep(&out->is_enabled_for_code, PyFunction_GetCode(is_enabled_for));
  keep(&out->len, len);
}

void forget_logging(LoggingOriginals* originals) noexcept {
  // The record is emptied before the first decref, since releasing an object may run host code
  // that reaches this state again.
  LoggingOriginals old = *originals;
  *originals = LoggingOriginals();
  PyObject* owned[] = {old.module,         old.debug,          old.debug_code,
                       old.root,           old.root_logger_type, old.logger_debug,
                       old.logger_debug_code, old.is_enabled_for, old.is_enabled_for_code,
                       old.len};
  for (PyObject* obj : owned) Py_XDECREF(obj);
}

bool debug_messages_are_inert() noexcept {
  const LoggingOriginals& o = state().logging_originals;
  PyObject* ns = state().namespace_;
  // A null module means nothing was remembered at load, and the answer is then false for good.
  if (!o.module || !ns || !only_str_keys(ns) || dict_item(ns, "logging") != o.module) return false;

  // logging.debug(msg): `if len(root.handlers) == 0: basicConfig()`, then
  // root.debug(msg).
  PyObject* globals = PyModule_GetDict(o.module);
  // A `len` among logging's globals would shadow the builtin that logging.debug calls, so its mere
  // presence refuses.
  if (!only_str_keys(globals) || dict_item(globals, "debug") != o.debug ||
      PyFunction_GetCode(o.debug) != o.debug_code || dict_item(globals, "root") != o.root ||
      !is_exact_int(dict_item(globals, "DEBUG"), kDebugLevel) || dict_item(globals, "len")) {
    return false;
  }
  // A module's `__builtins__` may be either the builtins module or its dict; both are reduced to
  // the dict before comparing.
  PyObject* builtins = dict_item(globals, "__builtins__");
  PyObject* builtins_dict = builtins && PyModule_Check(builtins) ? PyModule_GetDict(builtins) : builtins;
  if (builtins_dict != PyModule_GetDict(state().builtins) ||
      dict_item(builtins_dict, "len") != o.len) {
    return false;
  }

  // root.debug(msg): `if self.isEnabledFor(DEBUG): ...`, and isEnabledFor
  // answers `self.disabled` or else `self._cache[level]`.
  PyTypeObject* type = Py_TYPE(o.root);
  // Generic attribute access is required so that the dictionaries examined here really decide what
  // `self.x` gives. The three data names must be absent from the class, where a data descriptor
  // would win over the instance's value.
  if (reinterpret_cast<PyObject*>(type) != o.root_logger_type ||
      type->tp_getattro != PyObject_GenericGetAttr ||
      class_attribute(type, "debug") != o.logger_debug ||
      PyFunction_GetCode(o.logger_debug) != o.logger_debug_code ||
      class_attribute(type, "isEnabledFor") != o.is_enabled_for ||
      PyFunction_GetCode(o.is_enabled_for) != o.is_enabled_for_code ||
      class_attribute(type, "handlers") || class_attribute(type, "disabled") ||
      class_attribute(type, "_cache")) {
    return false;
  }
  Owned attributes = Owned::steal(PyObject_GenericGetDict(o.root, nullptr));
  if (!attributes) {
    PyErr_Clear();
    return false;
  }
  PyObject* dict = attributes.get();
  // A `debug` or `isEnabledFor` in the instance dict would shadow the class's function, which was
  // the one compared above.
  if (!PyDict_CheckExact(dict) || !only_str_keys(dict) || dict_item(dict, "debug") ||
      dict_item(dict, "isEnabledFor")) {
    return false;
  }
  PyObject* handlers = dict_item(dict, "handlers");
  PyObject* disabled = dict_item(dict, "disabled");
  PyObject* cache = dict_item(dict, "_cache");
  // With no handlers, logging.debug would call basicConfig, which is a visible effect, so an empty
  // list refuses.
  if (!handlers || !PyList_CheckExact(handlers) || PyList_GET_SIZE(handlers) == 0 ||
      (disabled && disabled != Py_False) || !cache || !PyDict_CheckExact(cache) ||
      !keys_exactly_of(cache, &PyLong_Type)) {
    return false;
  }
  Owned level = Owned::steal(PyLong_FromLong(kDebugLevel));
  PyObject* enabled = level ? PyDict_GetItemWithError(cache, level.get()) : nullptr;
  if (!enabled) PyErr_Clear();
  // Only a cached False will do. If level 10 is missing from the cache, isEnabledFor would have to
  // work out the answer and store it, so a missing entry also gives false.
  return enabled == Py_False;
}

}  // namespace cost
