// Whether the search's debug messages can have no effect at all, so that
// not sending them cannot be seen: the module's `logging` is the standard
// library's module, its root logger the standard one with at least one
// handler and DEBUG disabled (a cached False from isEnabledFor), and none of
// the functions and methods on the way replaced.  Decided from the objects'
// dictionaries alone, without running host code.
#pragma once

#include "host/python.h"

namespace cost {

// The logging module's own objects as found right after the module was
// imported at load, each with a reference owned by the module state.
struct LoggingOriginals {
  PyObject* module = nullptr;
  PyObject* debug = nullptr;  // logging.debug
  PyObject* debug_code = nullptr;
  PyObject* root = nullptr;  // logging.root
  PyObject* root_logger_type = nullptr;
  PyObject* logger_debug = nullptr;  // Logger.debug
  PyObject* logger_debug_code = nullptr;
  PyObject* is_enabled_for = nullptr;  // Logger.isEnabledFor
  PyObject* is_enabled_for_code = nullptr;
  PyObject* len = nullptr;  // the builtin len that logging.debug calls
};

// Fills `out` from the logging module just imported.  Leaves it empty (and
// the check below always false) where the module does not look like the
// standard library's.  Never fails.
void remember_logging(PyObject* logging_module, PyObject* builtins, LoggingOriginals* out) noexcept;

// Releases what remember_logging kept.
void forget_logging(LoggingOriginals* originals) noexcept;

// True when a call of the module's logging.debug, with any message, would
// return None having done nothing.
bool debug_messages_are_inert() noexcept;

}  // namespace cost
