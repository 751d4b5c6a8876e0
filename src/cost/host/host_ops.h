// Host object protocols as the module's statements use them: item access by
// integer, open-ended and bounded slicing, unpacking into a fixed number of
// targets, and calls.  Each returns a new reference, or null (false) with the
// host's exception set.
#pragma once

#include <cstdint>

#include "host/owned.h"
#include "host/python.h"

namespace cost {

// obj[index], exactly as Python evaluates it (negative indices count from the
// end of a sequence; a mapping receives the int as its key).
Owned get_item(PyObject* obj, Py_ssize_t index) noexcept;

// obj[start:stop] with host objects as bounds (None for an open end).  Objects
// without mapping-style subscription are refused as "unsliceable".
Owned get_slice(PyObject* obj, PyObject* start, PyObject* stop) noexcept;
Owned get_slice(PyObject* obj, std::int32_t start, std::int32_t stop) noexcept;

// Unpacks exactly `count` items of `seq` into `targets` (all fetched before the
// caller looks at any, so host code run later cannot change what was read).
bool unpack_exact(PyObject* seq, Py_ssize_t count, Owned* targets) noexcept;

// Calls with positional arguments only.
Owned call_one(PyObject* callable, PyObject* arg) noexcept;
Owned call_vector(PyObject* callable, PyObject* const* args, Py_ssize_t nargs) noexcept;

// Truth value of a rich comparison, -1 on failure.
int compare_is_true(PyObject* left, PyObject* right, int op) noexcept;

// A new reference to a Python int for a C value.
inline Owned py_int(long value) noexcept { return Owned::steal(PyLong_FromLong(value)); }

}  // namespace cost
