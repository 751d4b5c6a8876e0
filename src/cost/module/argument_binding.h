// Binding of a call's positional and keyword arguments to named parameters,
// shared by both entry points.
#pragma once

#include "host/owned.h"
#include "host/python.h"

namespace cost {

struct Signature {
  const char* function_name;       // as shown in messages: "fct_cout"
  PyObject* const* parameter_names;  // interned, one per parameter
  Py_ssize_t required;             // the first `required` parameters have no default
  Py_ssize_t total;
};

// Fills `values` (one slot per parameter, pre-set to the defaults) from the
// positional arguments and the keyword dict (null when the caller passed no
// keyword).  Every bound value is an owned reference.  False with TypeError
// set on a count or keyword error.
bool bind_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwargs, Owned* values) noexcept;

}  // namespace cost
