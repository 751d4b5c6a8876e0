// The two functions as the host sees them: binding layers that bind and
// convert the arguments, then call the bodies.
#pragma once

#include "host/python.h"

namespace cost {

// Method definitions from which the load makes the two function objects.
PyMethodDef* fct_cout_method_def() noexcept;
PyMethodDef* search_method_def() noexcept;

// fct_cout's binding layer over an argument vector; the search calls it
// directly when `fct_cout` still names this module's own function.
PyObject* fct_cout_from_vector(PyObject* const* args, Py_ssize_t nargs, PyObject* kwargs) noexcept;

}  // namespace cost
