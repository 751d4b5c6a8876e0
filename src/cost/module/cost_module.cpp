// Definition and loading of the module: one module object per process,
// loadable into one interpreter only.
#include <cstdio>
#include <cstring>

#include "host/owned.h"
#include "host/saved_exception.h"
#include "module/entry_points.h"
#include "host/module_state.h"
#include "host/traceback.h"

namespace cost {

namespace {

// make_names interns these in order, so position n here becomes entry n of the state's parameter
// table.
constexpr const char* kFctCoutParameterNames[kFctCoutParameterCount] = {
    "k", "l", "i", "j", "diffSym", "coutFixeRepeteT1", "coutFixeNonRepeteT1",
    "coutFixeRepeteT2", "coutFixeNonRepeteT2", "bestValue", "dicoMinMax1", "dicoMinMax2",
    "lSuppression", "lInsertion", "arrayRepetT1", "arrayRepetT2", "coeffX", "coeffY", "coeffZ",
    "l_texte1", "l_texte2"};

constexpr const char* kSearchParameterNames[kSearchParameterCount] = {
    "L1Static", "L2Static", "diffSym", "dicoPos", "coutFixe", "dicoMinMax1", "dicoMinMax2",
    "lSuppression", "lInsertion", "arrayRepetT1", "arrayRepetT2", "MO", "l_texte1", "l_texte2",
    "coeff"};

// Source lines of the module-level statements, for load failures.
constexpr int kLineOther = 1;
// The imports of sys and logging share this line, so a failure of either is reported under it.
constexpr int kLineImportSysLogging = 9;
constexpr int kLineImportNumpy = 10;
constexpr int kLineFctCout = 12;
constexpr int kLineSearch = 232;

// Returns -1 with an exception set when the ID cannot be read, which create_module passes on.
std::int64_t current_interpreter_id() noexcept {
#if PY_VERSION_HEX >= 0x03090000
  PyInterpreterState* interp = PyThreadState_GetInterpreter(PyThreadState_Get());
#else
  PyInterpreterState* interp = PyThreadState_Get()->interp;
#endif
  return PyInterpreterState_GetID(interp);
}

// Copies spec.<attr> into the namespace under `key`.  A missing attribute is
// skipped; None is skipped only where `skip_none` says so.
bool copy_spec_attribute(PyObject* spec, PyObject* ns, const char* attr, const char* key,
                         bool skip_none) noexcept {
  Owned value = Owned::steal(PyObject_GetAttrString(spec, attr));
  if (!value) {
    // Only AttributeError counts as a missing attribute; any other error raised by the spec fails
    // the load.
    if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
      PyErr_Clear();
      return true;
    }
    return false;
  }
  if (skip_none && value.get() == Py_None) return true;
  return PyDict_SetItemString(ns, key, value.get()) == 0;
}

// Creation step of the load: builds a bare module and fills in its import metadata, leaving the
// module's statements to exec_module. Returns a new reference, or null with an exception set.
PyObject* create_module(PyObject* spec, PyModuleDef* /*def*/) {
  ModuleState& s = state();
  std::int64_t current = current_interpreter_id();
  // -1 marks a process not yet claimed by an interpreter. The first load claims it, and a failed
  // ID query stores -1 again, so a later load can still make the claim.
  if (s.owning_interpreter == -1) {
    s.owning_interpreter = current;
    if (current == -1) return nullptr;
  } else if (current != s.owning_interpreter) {
    PyErr_SetString(PyExc_ImportError,
                    "Interpreter change detected - this module can only be loaded into one "
                    "interpreter per process.");
    return nullptr;
  }
  // A repeated load gets a new reference to the module already loaded, and exec_module then
  // accepts that same object without running the body again.
  if (s.module) return Owned::borrow(s.module).release();

  Owned name = Owned::steal(PyObject_GetAttrString(spec, "name"));
  if (!name) return nullptr;
  Owned module = Owned::steal(PyModule_NewObject(name.get()));
  if (!module) return nullptr;
  PyObject* ns = PyModule_GetDict(module.get());
  if (!ns) return nullptr;
  // None is skipped for `__path__` alone, because having that attribute at all marks a module as a
  // package.
  if (!copy_spec_attribute(spec, ns, "loader", "__loader__", false) ||
      !copy_spec_attribute(spec, ns, "origin", "__file__", false) ||
      !copy_spec_attribute(spec, ns, "parent", "__package__", false) ||
      !copy_spec_attribute(spec, ns, "submodule_search_locations", "__path__", true)) {
    return nullptr;
  }
  return module.release();
}

// "3.11" from a version string such as "3.11.2 (main, ...)".
void major_minor(const char* version, char* out, std::size_t size) noexcept {
  // For "3.11.2" the loop stops at the second dot and leaves "3.11". The bound n + 1 < size keeps
  // one byte free for the terminator.
  std::size_t n = 0;
  int dots = 0;
  for (const char* p = version; *p && n + 1 < size; ++p) {
    if (*p == '.') {
      if (++dots == 2) break;
    } else if (*p < '0' || *p > '9') {
      break;
    }
    out[n++] = *p;
  }
  out[n] = '\0';
}

// Warns when the interpreter's major.minor differs from the headers' one.
bool check_version() noexcept {
  char compiletime[16];
  std::snprintf(compiletime, sizeof compiletime, "%d.%d", PY_MAJOR_VERSION, PY_MINOR_VERSION);
  char runtime[16];
  major_minor(Py_GetVersion(), runtime, sizeof runtime);
  if (std::strcmp(compiletime, runtime) == 0) return true;
  char message[200];
  std::snprintf(message, sizeof message,
                "compiletime version %s of module '%.100s' does not match runtime version %s",
                compiletime, kModuleQualname, runtime);
  // A null category means RuntimeWarning. When the warning filters turn it into an exception the
  // call returns -1, and the mismatch then fails the load.
  return PyErr_WarnEx(nullptr, message, 1) == 0;
}

Owned intern(const char* text) noexcept { return Owned::steal(PyUnicode_InternFromString(text)); }

bool make_names(ModuleState& s) noexcept {
  for (Py_ssize_t n = 0; n < kFctCoutParameterCount; ++n) {
    // Each name goes straight into the state, which owns it from then on. After a failure the ones
    // already made stay there until exec_module calls clear_loaded_state.
    if (!(s.fct_cout_parameters[n] = intern(kFctCoutParameterNames[n]).release())) return false;
  }
  for (Py_ssize_t n = 0; n < kSearchParameterCount; ++n) {
    if (!(s.search_parameters[n] = intern(kSearchParameterNames[n]).release())) return false;
  }
  GlobalNames& g = s.names;
  return (g.sys = intern("sys").release()) && (g.logging = intern("logging").release()) &&
         (g.numpy = intern("numpy").release()) && (g.fct_cout = intern("fct_cout").release()) &&
         (g.range = intern("range").release()) && (g.max = intern("max").release()) &&
         (g.debug = intern("debug").release()) && (g.maxsize = intern("maxsize").release());
}

bool make_numeric_constants(SharedConstants& c) noexcept {
  // The chain stops at the first allocation that fails, leaving its exception pending.
  return (c.float_zero = PyFloat_FromDouble(0.0)) && (c.float_one = PyFloat_FromDouble(1.0)) &&
         (c.int_zero = PyLong_FromLong(0)) && (c.int_one = PyLong_FromLong(1)) &&
         (c.int_minus_one = PyLong_FromLong(-1));
}

bool make_tuple_constants(SharedConstants& c) noexcept {
  // Needs int_minus_one, and the loop below needs int_zero, so make_numeric_constants has to run
  // first.
  c.root_node = PyTuple_Pack(2, c.int_minus_one, c.int_minus_one);
  if (!c.root_node) return false;
  c.zero_record = PyTuple_New(12);
  if (!c.zero_record) return false;
  for (Py_ssize_t n = 0; n < 12; ++n) {
    // PyTuple_SET_ITEM steals a reference, so each of the 12 slots needs one of its own to the
    // shared zero.
    Py_INCREF(c.int_zero);
    PyTuple_SET_ITEM(c.zero_record, n, c.int_zero);
  }
  return true;
}

// `import name` at module level: an absolute import bound to the top-level
// module.
bool import_and_bind(PyObject* ns, PyObject* name) noexcept {
  Owned locals = Owned::steal(PyDict_New());
  if (!locals) return false;
  Owned fromlist = Owned::steal(PyList_New(0));
  if (!fromlist) return false;
  Owned module =
      Owned::steal(PyImport_ImportModuleLevelObject(name, ns, locals.get(), fromlist.get(), 0));
  if (!module) return false;
  // The dict takes its own reference, so the handle can drop the imported module on return.
  return PyDict_SetItem(ns, name, module.get()) == 0;
}

// Leaves one reference in `function` for the caller besides the one held by the namespace. The
// function object keeps the pointer to `def`, which must therefore outlive it.
bool bind_function(PyObject* ns, PyMethodDef* def, Owned* function) noexcept {
  Owned module_name = Owned::steal(PyUnicode_FromString(kModuleQualname));
  if (!module_name) return false;
  *function = Owned::steal(PyCFunction_NewEx(def, nullptr, module_name.get()));
  if (!*function) return false;
  return PyDict_SetItemString(ns, def->ml_name, function->get()) == 0;
}

// Keeps numpy's max and ndarray type for the native repetition maximum.  A
// numpy without them only means that fast path is never taken.
void remember_numpy_max(ModuleState& s) noexcept {
  PyObject* numpy = PyDict_GetItemWithError(s.namespace_, s.names.numpy);
  if (numpy) {
    // The dict look-up gives a borrowed pointer, and the attribute reads below may run host code
    // that rebinds the name, so a reference is held across them.
    Owned keep = Owned::borrow(numpy);
    s.numpy_max = PyObject_GetAttr(numpy, s.names.max);
    Owned ndarray = Owned::steal(PyObject_GetAttrString(numpy, "ndarray"));
    if (ndarray && PyType_Check(ndarray.get())) s.ndarray_type = ndarray.release();
  }
  PyErr_Clear();
}

// Runs the module's own statements once it is recorded as loaded; on
// failure, `line` is the line of the failing statement.
bool run_module_body(ModuleState& s, bool* added_to_sys_modules, int* line) noexcept {
  PyObject* ns = s.namespace_;
  *line = kLineOther;
  if (PyObject_SetAttrString(s.module, "__builtins__", s.builtins) < 0) return false;
  if (!make_names(s) || !make_numeric_constants(s.constants)) return false;

  // Importing the file under another name still registers the full name, so
  // that every importer shares this one object.
  PyObject* modules = PyImport_GetModuleDict();
  Owned key = Owned::steal(PyUnicode_FromString(kModuleQualname));
  if (!key) return false;
  // An entry already registered under the full name is left as it is. The flag is set only when
  // this load adds the entry, so that a failure removes nothing else.
  if (!PyDict_GetItemWithError(modules, key.get())) {
    if (PyErr_Occurred() || PyDict_SetItem(modules, key.get(), s.module) < 0) return false;
    *added_to_sys_modules = true;
  }

  Owned range = Owned::steal(PyObject_GetAttr(s.builtins, s.names.range));
  if (!range) {
    // A missing builtin is reported as NameError, as the host does for an undefined name, rather
    // than as an attribute error on the builtins module.
    if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
      PyErr_Clear();
      PyErr_Format(PyExc_NameError, "name '%U' is not defined", s.names.range);
    }
    return false;
  }
  s.range = range.release();
  if (!make_tuple_constants(s.constants)) return false;

  *line = kLineImportSysLogging;
  if (!import_and_bind(ns, s.names.sys) || !import_and_bind(ns, s.names.logging)) return false;
  // Taken before numpy is imported, so that the record holds logging's objects as they were before
  // numpy's import code could run.
  remember_logging(PyDict_GetItemWithError(ns, s.names.logging), s.builtins, &s.logging_originals);
  PyErr_Clear();
  *line = kLineImportNumpy;
  if (!import_and_bind(ns, s.names.numpy)) return false;
  remember_numpy_max(s);
  *line = kLineFctCout;
  // One handle serves both functions. Releasing the first into the state empties it for the
  // second, whose extra reference is dropped on return while the namespace keeps the function
  // alive.
  Owned function;
  if (!bind_function(ns, fct_cout_method_def(), &function)) return false;
  s.fct_cout_function = function.release();
  s.fct_cout_binding = fct_cout_from_vector;
  *line = kLineSearch;
  if (!bind_function(ns, search_method_def(), &function)) return false;
  *line = kLineOther;
  Owned test = Owned::steal(PyDict_New());
  return test && PyDict_SetItemString(ns, "__test__", test.get()) == 0;
}

// Takes back a sys.modules entry this load added, so that a failed load
// leaves no half-made module behind under the full name.
void forget_sys_modules_entry(PyObject* module) noexcept {
  PyObject* modules = PyImport_GetModuleDict();
  Owned key = Owned::steal(PyUnicode_FromString(kModuleQualname));
  // Comparing by identity leaves the entry alone if the body's imports have meanwhile put another
  // object there.
  if (key && PyDict_GetItemWithError(modules, key.get()) == module) {
    PyDict_DelItem(modules, key.get());
  }
}

// Execution step of the load: records the module in the process-wide state, then runs its body.
// Returns 0, or -1 with an exception set after clearing the state.
int exec_module(PyObject* module) {
  ModuleState& s = state();
  if (s.module) {
    // The same object arriving again is already initialised; a different one is refused, because
    // the state can describe only one module.
    if (s.module == module) return 0;
    PyErr_SetString(PyExc_RuntimeError,
                    "Module 'cost' has already been imported. Re-initialisation is not "
                    "supported.");
    return -1;
  }
  if (!check_version()) return -1;

  // The state is filled before the body runs because the body and add_traceback_entry both read
  // the namespace from it. That namespace is borrowed, and the reference to the module taken here
  // keeps it alive.
  s.module = Owned::borrow(module).release();
  s.namespace_ = PyModule_GetDict(module);
  // PyImport_AddModule returns a borrowed reference, so the state takes its own.
  s.builtins = s.namespace_ ? Owned::borrow(PyImport_AddModule("builtins")).release() : nullptr;
  if (!s.namespace_ || !s.builtins) {
    clear_loaded_state();
    // The general ImportError is set only when no more precise exception is pending.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, kInitQualname);
    return -1;
  }

  bool added_to_sys_modules = false;
  int line = kLineOther;
  if (run_module_body(s, &added_to_sys_modules, &line)) return 0;

  // Has to come before clear_loaded_state, since the entry's frame is built on the namespace held
  // in the state.
  add_traceback_entry(kInitQualname, line);
  if (added_to_sys_modules) {
    // The load error is set aside during the look-up and deletion, and restored at the end of this
    // block. Any error from the clean-up itself is dropped.
    SavedException load_error;
    forget_sys_modules_entry(module);
  }
  clear_loaded_state();
  return -1;
}

// The import machinery runs the create slot first and passes its module to the exec slot; the zero
// entry ends the table.
PyModuleDef_Slot module_slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(create_module)},
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

// The size is 0 because the data lives in the process-wide state() and not in memory attached to
// the module object.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "cost",        // m_name
    nullptr,       // m_doc
    0,             // m_size
    nullptr,       // m_methods
    module_slots,  // m_slots
    nullptr,       // m_traverse
    nullptr,       // m_clear
    nullptr,       // m_free
};

}  // namespace

}  // namespace cost

// Returns the definition rather than a finished module, which makes the import system carry out
// the create and exec slots. C linkage and default visibility let the loader find the symbol by
// name.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit_cost(void) {
  return PyModuleDef_Init(&cost::module_def);
}
