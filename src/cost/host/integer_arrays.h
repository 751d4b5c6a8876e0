// Exact one-dimensional ndarrays of native integers, read in place: what
// subscripting or numpy's own max would give, without calling either.
#pragma once

#include <cstdint>
#include <cstring>

#include "host/python.h"

namespace cost {

// A one-dimensional view of an exact ndarray (numpy's own type as found at
// load, no subclass), or false with nothing set and nothing to release.
bool exact_ndarray_view(PyObject* obj, Py_buffer* view) noexcept;

// Calls visit(T{}) with the C type of the view's items; false when they are
// not native integers (a float, a bool, a non-native byte order ...).
template <class Visit>
bool visit_integer_type(const Py_buffer& view, Visit&& visit) noexcept {
  const char* format = view.format ? view.format : "B";
  if (format[0] == '\0' || format[1] != '\0') return false;
  switch (format[0]) {
    case 'b': visit(static_cast<signed char>(0)); return true;
    case 'B': visit(static_cast<unsigned char>(0)); return true;
    case 'h': visit(static_cast<short>(0)); return true;
    case 'H': visit(static_cast<unsigned short>(0)); return true;
    case 'i': visit(static_cast<int>(0)); return true;
    case 'I': visit(static_cast<unsigned int>(0)); return true;
    case 'l': visit(static_cast<long>(0)); return true;
    case 'L': visit(static_cast<unsigned long>(0)); return true;
    case 'q': visit(static_cast<long long>(0)); return true;
    case 'Q': visit(static_cast<unsigned long long>(0)); return true;
    default: return false;
  }
}

// Item `at` (already within the view) of type T.
template <class T>
T integer_at(const Py_buffer& view, Py_ssize_t at) noexcept {
  T value;
  std::memcpy(&value, static_cast<const char*>(view.buf) + at * view.strides[0], sizeof value);
  return value;
}

// Every item of a view of native integers, unsigned values beyond the
// 64-bit signed range saturated to its top (they compare, and fail to fit
// 32 bits, just as their exact values would); false for other items.
bool read_saturated_integers(const Py_buffer& view, std::int64_t* out) noexcept;

}  // namespace cost
