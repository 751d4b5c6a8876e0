/*
 * Turns host objects into the 32-bit integers and single floats that the native arithmetic takes.
 * Integers pass through one shared range check, whether the object is an int itself or its nb_int
 * slot produced one; floats go through a double and are rounded once. On failure an exception is
 * pending and `*out` is left unwritten.
 */
#include "host/conversions.h"

#include "host/owned.h"
#include "host/plain_numbers.h"

namespace cost {

namespace {

bool int32_from_int(PyObject* obj, std::int32_t* out) noexcept {
  int overflow = 0;
  long long value = PyLong_AsLongLongAndOverflow(obj, &overflow);
  // -1 is also a legitimate value, so only a pending exception marks it as an error.
  if (value == -1 && PyErr_Occurred()) return false;
  // An int beyond 64 bits comes back as -1 with `overflow` set and no exception, so the range test
  // alone would accept it as -1.
  if (overflow != 0 || !fits_int32(value)) {
    PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C long");
    return false;
  }
  *out = static_cast<std::int32_t>(value);
  return true;
}

}  // namespace

bool to_int32(PyObject* obj, std::int32_t* out) noexcept {
  if (PyLong_Check(obj)) return int32_from_int(obj, out);
  PyNumberMethods* number = Py_TYPE(obj)->tp_as_number;
  if (!number || !number->nb_int) {
    PyErr_SetString(PyExc_TypeError, "an integer is required");
    return false;
  }
  Owned result = Owned::steal(number->nb_int(obj));
  if (!result) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "an integer is required");
    return false;
  }
  if (!PyLong_CheckExact(result.get())) {
    if (!PyLong_Check(result.get())) {
      PyErr_Format(PyExc_TypeError, "__%.4s__ returned non-%.4s (type %.200s)", "int", "int",
                   Py_TYPE(result.get())->tp_name);
      return false;
    }
    // A strict subclass of int is still accepted after the warning, unless the warning filters
    // turn it into an exception, which makes this call negative.
    if (PyErr_WarnFormat(PyExc_DeprecationWarning, 1,
                         "__int__ returned non-int (type %.200s).  The ability to return an "
                         "instance of a strict subclass of int is deprecated, and may be "
                         "removed in a future version of Python.",
                         Py_TYPE(result.get())->tp_name) < 0) {
      return false;
    }
  }
  return int32_from_int(result.get(), out);
}

bool to_single(PyObject* obj, float* out) noexcept {
  double value = PyFloat_CheckExact(obj) ? PyFloat_AS_DOUBLE(obj) : PyFloat_AsDouble(obj);
  if (value == -1.0 && PyErr_Occurred()) return false;
  *out = narrow_to_single(value);
  return true;
}

}  // namespace cost
