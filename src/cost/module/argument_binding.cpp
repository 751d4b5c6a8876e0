/*
 * Matches a call's arguments to parameter slots, taking positional ones by index and then looking
 * up the remaining parameter names in the keyword dict. Keywords found are counted off against the
 * dict's size, and a second walk over the dict runs only when some are left over, to bind them by
 * their text or name the offending one. On failure, values bound so far stay in the caller's
 * slots.
 */
#include "module/argument_binding.h"

namespace cost {

namespace {

// With 2 required of 3, one argument gives "at least 2 positional arguments (1 given)" and four
// give "at most 3".
bool raise_count_error(const Signature& signature, Py_ssize_t given) noexcept {
  const char* qualifier;
  Py_ssize_t expected;
  if (signature.required == signature.total) {
    qualifier = "exactly";
    expected = signature.total;
  } else if (given < signature.required) {
    qualifier = "at least";
    expected = signature.required;
  } else {
    qualifier = "at most";
    expected = signature.total;
  }
  PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
               signature.function_name, qualifier, expected, expected == 1 ? "" : "s", given);
  return false;
}

// Index of the parameter named `key`, or -1.  Compares string contents only,
// so no host code runs while the keyword dict is being walked.
Py_ssize_t parameter_index(const Signature& signature, PyObject* key) noexcept {
  // Parameter names are interned, so comparing pointers first usually settles the match without
  // reading any text.
  for (Py_ssize_t n = 0; n < signature.total; ++n) {
    PyObject* name = signature.parameter_names[n];
    if (name == key) return n;
  }
  for (Py_ssize_t n = 0; n < signature.total; ++n) {
    PyObject* name = signature.parameter_names[n];
    if (PyUnicode_GET_LENGTH(name) == PyUnicode_GET_LENGTH(key) &&
        PyUnicode_Compare(name, key) == 0) {
      return n;
    }
  }
  return -1;
}

// Walks every keyword once more, after the named look-ups left some unused.
bool bind_remaining_keywords(const Signature& signature, Py_ssize_t nargs, PyObject* kwargs,
                             Owned* values) noexcept {
  Py_ssize_t pos = 0;
  PyObject* key;
  PyObject* value;
  while (PyDict_Next(kwargs, &pos, &key, &value)) {
    if (!PyUnicode_Check(key)) {
      PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", signature.function_name);
      return false;
    }
    Py_ssize_t index = parameter_index(signature, key);
    // An unknown name has index -1, which is below nargs and so falls through to the last branch.
    // An index from 0 up to nargs - 1 names a slot that a positional argument has already filled.
    if (index >= nargs) {
      values[index] = Owned::borrow(value);
    } else if (index >= 0) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'",
                   signature.function_name, key);
      return false;
    } else {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'",
                   signature.function_name, key);
      return false;
    }
  }
  return true;
}

}  // namespace

bool bind_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwargs, Owned* values) noexcept {
  // Too few positional arguments is an error here only without keywords, since a keyword may still
  // supply the rest.
  if (nargs > signature.total || (!kwargs && nargs < signature.required)) {
    return raise_count_error(signature, nargs);
  }
  for (Py_ssize_t n = 0; n < nargs; ++n) values[n] = Owned::borrow(args[n]);
  if (!kwargs) return true;

  Py_ssize_t unused_keywords = PyDict_GET_SIZE(kwargs);
  for (Py_ssize_t n = nargs; n < signature.total; ++n) {
    bool required = n < signature.required;
    // Once all keywords are used up, the remaining optional slots keep their defaults.
    if (!required && unused_keywords <= 0) break;
    // The look-up may run a keyword's own __eq__, which may change the dict:
    // the value is owned as soon as it is found.
    PyObject* found = PyDict_GetItemWithError(kwargs, signature.parameter_names[n]);
    if (found) {
      values[n] = Owned::borrow(found);
      --unused_keywords;
    } else if (PyErr_Occurred()) {
      return false;
    } else if (required) {
      // n counts what is bound so far, keywords included: with 3 required, one positional and the
      // second by keyword, the message says 2 given.
      return raise_count_error(signature, n);
    }
  }
  if (unused_keywords > 0) return bind_remaining_keywords(signature, nargs, kwargs, values);
  return true;
}

}  // namespace cost
