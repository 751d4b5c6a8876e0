// Process-wide state of the module: written while loading, only read by
// calls.  There is at most one module object per process.
#pragma once

#include <cstdint>

#include "host/owned.h"
#include "host/python.h"
#include "host/quiet_logging.h"

namespace cost {

// Qualified names used in traceback entries and messages.
inline constexpr const char kModuleQualname[] = "tavrin40.TavrinAppli.cost";
inline constexpr const char kFctCoutQualname[] = "tavrin40.TavrinAppli.cost.fct_cout";
inline constexpr const char kSearchQualname[] = "tavrin40.TavrinAppli.cost.deplacements_pond_Astar";
inline constexpr const char kInitQualname[] = "init tavrin40.TavrinAppli.cost";

// Interned names of the module-level globals and attributes the bodies use.
struct GlobalNames {
  PyObject* sys = nullptr;
  PyObject* logging = nullptr;
  PyObject* numpy = nullptr;
  PyObject* fct_cout = nullptr;
  PyObject* range = nullptr;
  PyObject* max = nullptr;
  PyObject* debug = nullptr;
  PyObject* maxsize = nullptr;
};

// Constants made once at load and shared by every call.
struct SharedConstants {
  PyObject* float_zero = nullptr;
  PyObject* float_one = nullptr;
  PyObject* int_zero = nullptr;
  PyObject* int_one = nullptr;
  PyObject* int_minus_one = nullptr;
  PyObject* root_node = nullptr;    // (-1, -1)
  PyObject* zero_record = nullptr;  // twelve int 0
};

inline constexpr Py_ssize_t kFctCoutParameterCount = 21;
inline constexpr Py_ssize_t kSearchParameterCount = 15;

// fct_cout's binding layer over an argument vector, without a tuple: the
// search calls it when `fct_cout` still names this module's own function.
using VectorCall = PyObject* (*)(PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kwargs) noexcept;

struct ModuleState {
  std::int64_t owning_interpreter = -1;
  PyObject* module = nullptr;     // owned while loaded
  PyObject* namespace_ = nullptr; // the module's __dict__, borrowed from `module`
  PyObject* builtins = nullptr;   // owned
  PyObject* range = nullptr;      // owned: the builtin range as found at load
  PyObject* fct_cout_function = nullptr;  // owned: the function object made at load
  VectorCall fct_cout_binding = nullptr;  // its binding layer
  // numpy's own max and ndarray type as found at load (null when numpy has
  // none): they tell when a repetition maximum can be computed natively.
  PyObject* numpy_max = nullptr;
  PyObject* ndarray_type = nullptr;
  LoggingOriginals logging_originals;
  GlobalNames names;
  SharedConstants constants;
  // Interned parameter names for keyword binding.
  PyObject* fct_cout_parameters[kFctCoutParameterCount] = {};
  PyObject* search_parameters[kSearchParameterCount] = {};
};

ModuleState& state() noexcept;

// Drops everything a load made, so that a later import starts afresh.  The
// owning interpreter id is kept.
void clear_loaded_state() noexcept;

// Looks a module-level name up at the moment of use: the module namespace,
// then the builtins module; NameError when neither has it.
Owned lookup_global(PyObject* name) noexcept;

// Largest value of the interpreter's native index type, read from the
// module-level `sys` at each use.
Owned lookup_maxint() noexcept;

// 1.0 / maxint rounded to single precision: what a zero score is replaced
// by.  False with the exception set.
bool zero_score_replacement(float* out) noexcept;

}  // namespace cost
