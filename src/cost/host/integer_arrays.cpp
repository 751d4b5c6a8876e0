/*
 * Reads one-dimensional numpy integer arrays through the buffer protocol, without creating an int
 * object per item. A caller first obtains a view, then has its items widened to 64 bits, and must
 * release the view once done.
 */
#include "host/integer_arrays.h"

#include <limits>
#include <type_traits>

#include "host/module_state.h"

namespace cost {

bool exact_ndarray_view(PyObject* obj, Py_buffer* view) noexcept {
  const ModuleState& s = state();
  if (!s.ndarray_type || Py_TYPE(obj) != reinterpret_cast<PyTypeObject*>(s.ndarray_type)) {
    return false;
  }
  // This request supplies the format and strides that visit_integer_type and integer_at rely on,
  // and accepts read-only arrays.
  if (PyObject_GetBuffer(obj, view, PyBUF_RECORDS_RO) < 0) {
    PyErr_Clear();
    return false;
  }
  if (view->ndim != 1) {
    PyBuffer_Release(view);
    return false;
  }
  return true;
}

bool read_saturated_integers(const Py_buffer& view, std::int64_t* out) noexcept {
  Py_ssize_t count = view.shape[0];
  return visit_integer_type(view, [&](auto type) {
    using T = decltype(type);
    for (Py_ssize_t n = 0; n < count; ++n) {
      T value = integer_at<T>(view, n);
      // Only unsigned 64-bit items can exceed the signed range: 2^63 is stored as 2^63 - 1, where
      // a plain cast would make it negative.
      if constexpr (sizeof(T) == sizeof(std::int64_t) && std::is_unsigned_v<T>) {
        constexpr T kTop = static_cast<T>(std::numeric_limits<std::int64_t>::max());
        out[n] = value > kTop ? std::numeric_limits<std::int64_t>::max()
                              : static_cast<std::int64_t>(value);
      } else {
        out[n] = static_cast<std::int64_t>(value);
      }
    }
  });
}

}  // namespace cost
