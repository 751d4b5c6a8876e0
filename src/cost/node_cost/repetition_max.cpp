#include "node_cost/repetition_max.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "host/plain_numbers.h"
#include "host/module_state.h"

namespace cost {

namespace {

template <typename T>
T contiguous_max(const T* items, Py_ssize_t count) noexcept {
  T best = items[0];
  for (Py_ssize_t n = 1; n < count; ++n) best = items[n] > best ? items[n] : best;
  return best;
}

// 64-bit integer arrays, the usual case, are long scans on every step:
// where the processor has AVX2, a vectorised copy of the loop is chosen
// when the library loads.
__attribute__((target_clones("avx2", "default")))
long contiguous_max_wide(const long* items, Py_ssize_t count) noexcept {
  return contiguous_max(items, count);
}

__attribute__((target_clones("avx2", "default")))
long long contiguous_max_wide(const long long* items, Py_ssize_t count) noexcept {
  return contiguous_max(items, count);
}

template <typename T>
T strided_max(const char* data, Py_ssize_t count, Py_ssize_t stride) noexcept {
  T best;
  std::memcpy(&best, data, sizeof best);
  if (stride == static_cast<Py_ssize_t>(sizeof(T)) &&
      reinterpret_cast<std::uintptr_t>(data) % alignof(T) == 0) {
    // Contiguous and aligned, as most arrays are.
    const T* items = reinterpret_cast<const T*>(data);
    if constexpr (std::is_same_v<T, long> || std::is_same_v<T, long long>) {
      return contiguous_max_wide(items, count);
    } else {
      return contiguous_max(items, count);
    }
  }
  for (Py_ssize_t n = 1; n < count; ++n) {
    T value;
    std::memcpy(&value, data + n * stride, sizeof value);
    if (value > best) best = value;
  }
  return best;
}

template <typename T>
void scan_max(const char* data, Py_ssize_t count, Py_ssize_t stride, bool* is_signed,
              long long* signed_max, unsigned long long* unsigned_max) noexcept {
  T best = strided_max<T>(data, count, stride);
  *is_signed = std::numeric_limits<T>::is_signed;
  if (*is_signed) {
    *signed_max = static_cast<long long>(best);
  } else {
    *unsigned_max = static_cast<unsigned long long>(best);
  }
}

// The largest item of a one-dimensional buffer of native integers; false
// when the format is not one of those.
bool buffer_max(const Py_buffer& view, bool* is_signed, long long* signed_max,
                unsigned long long* unsigned_max) noexcept {
  const char* format = view.format ? view.format : "B";
  if (format[0] == '\0' || format[1] != '\0') return false;
  const char* data = static_cast<const char*>(view.buf);
  Py_ssize_t count = view.shape[0];
  Py_ssize_t stride = view.strides[0];
  switch (format[0]) {
    case 'b': scan_max<signed char>(data, count, stride, is_signed, signed_max, unsigned_max); break;
    case 'B': scan_max<unsigned char>(data, count, stride, is_signed, signed_max, unsigned_max); break;
    case 'h': scan_max<short>(data, count, stride, is_signed, signed_max, unsigned_max); break;
    case 'H': scan_max<unsigned short>(data, count, stride, is_signed, signed_max, unsigned_max); break;
    case 'i': scan_max<int>(data, count, stride, is_signed, signed_max, unsigned_max); break;
    case 'I': scan_max<unsigned int>(data, count, stride, is_signed, signed_max, unsigned_max); break;
    case 'l': scan_max<long>(data, count, stride, is_signed, signed_max, unsigned_max); break;
    case 'L': scan_max<unsigned long>(data, count, stride, is_signed, signed_max, unsigned_max); break;
    case 'q': scan_max<long long>(data, count, stride, is_signed, signed_max, unsigned_max); break;
    case 'Q': scan_max<unsigned long long>(data, count, stride, is_signed, signed_max, unsigned_max); break;
    default: return false;
  }
  return true;
}

// A one-dimensional view of an exact ndarray, or false.
bool ndarray_view(PyObject* obj, Py_buffer* view) noexcept {
  const ModuleState& s = state();
  if (!s.ndarray_type || Py_TYPE(obj) != reinterpret_cast<PyTypeObject*>(s.ndarray_type)) {
    return false;
  }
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

template <typename T>
bool read_item(const char* data, long long* out) noexcept {
  T value;
  std::memcpy(&value, data, sizeof value);
  if (!std::numeric_limits<T>::is_signed &&
      static_cast<unsigned long long>(value) >
          static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
    return false;
  }
  *out = static_cast<long long>(value);
  return true;
}

}  // namespace

bool native_repetition_at(PyObject* array, std::int32_t index, long long* out) noexcept {
  Py_buffer view;
  if (!ndarray_view(array, &view)) return false;
  Py_ssize_t size = view.shape[0];
  Py_ssize_t at = index < 0 ? index + size : index;
  bool read = false;
  const char* format = view.format ? view.format : "B";
  if (at >= 0 && at < size && format[0] != '\0' && format[1] == '\0') {
    const char* item = static_cast<const char*>(view.buf) + at * view.strides[0];
    switch (format[0]) {
      case 'b': read = read_item<signed char>(item, out); break;
      case 'B': read = read_item<unsigned char>(item, out); break;
      case 'h': read = read_item<short>(item, out); break;
      case 'H': read = read_item<unsigned short>(item, out); break;
      case 'i': read = read_item<int>(item, out); break;
      case 'I': read = read_item<unsigned int>(item, out); break;
      case 'l': read = read_item<long>(item, out); break;
      case 'L': read = read_item<unsigned long>(item, out); break;
      case 'q': read = read_item<long long>(item, out); break;
      case 'Q': read = read_item<unsigned long long>(item, out); break;
      default: break;
    }
  }
  PyBuffer_Release(&view);
  return read;
}

int native_repetition_max(PyObject* max_function, PyObject* array, std::int32_t start,
                          std::int32_t stop, std::int32_t* out) noexcept {
  if (!state().numpy_max || max_function != state().numpy_max) return 0;
  Py_buffer view;
  if (!ndarray_view(array, &view)) return 0;
  // Python's slice bounds, as numpy applies them to one dimension.
  Py_ssize_t first = start, last = stop;
  Py_ssize_t count = PySlice_AdjustIndices(view.shape[0], &first, &last, 1);
  bool is_signed = true;
  long long signed_max = 0;
  unsigned long long unsigned_max = 0;
  // An empty slice makes numpy raise its own error: leave that to numpy.
  bool handled = false;
  if (count > 0) {
    Py_buffer part = view;
    part.buf = static_cast<char*>(view.buf) + first * view.strides[0];
    part.shape = &count;
    handled = buffer_max(part, &is_signed, &signed_max, &unsigned_max);
  }
  PyBuffer_Release(&view);
  if (!handled) return 0;

  bool in_range = is_signed ? fits_int32(signed_max) : unsigned_max <= INT32_MAX;
  if (!in_range) {
    PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C long");
    return -1;
  }
  *out = static_cast<std::int32_t>(is_signed ? signed_max : static_cast<long long>(unsigned_max));
  return 1;
}

}  // namespace cost
