#include "node_cost/repetition_max.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "host/integer_arrays.h"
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

// The largest item of a one-dimensional buffer of native integers; false
// when the items are not native integers.
bool buffer_max(const Py_buffer& view, bool* is_signed, long long* signed_max,
                unsigned long long* unsigned_max) noexcept {
  const char* data = static_cast<const char*>(view.buf);
  Py_ssize_t count = view.shape[0];
  Py_ssize_t stride = view.strides[0];
  return visit_integer_type(view, [&](auto type) {
    using T = decltype(type);
    T best = strided_max<T>(data, count, stride);
    *is_signed = std::numeric_limits<T>::is_signed;
    if (*is_signed) {
      *signed_max = static_cast<long long>(best);
    } else {
      *unsigned_max = static_cast<unsigned long long>(best);
    }
  });
}

}  // namespace

bool native_repetition_at(PyObject* array, std::int32_t index, long long* out) noexcept {
  Py_buffer view;
  if (!exact_ndarray_view(array, &view)) return false;
  Py_ssize_t size = view.shape[0];
  Py_ssize_t at = index < 0 ? index + size : index;
  bool read = false;
  if (at >= 0 && at < size) {
    visit_integer_type(view, [&](auto type) {
      using T = decltype(type);
      T value = integer_at<T>(view, at);
      // Beyond a long long, the caller converts numpy's own item.
      if constexpr (sizeof(T) == sizeof(long long) && std::is_unsigned_v<T>) {
        if (value > static_cast<T>(std::numeric_limits<long long>::max())) return;
      }
      *out = static_cast<long long>(value);
      read = true;
    });
  }
  PyBuffer_Release(&view);
  return read;
}

int native_repetition_max(PyObject* max_function, PyObject* array, std::int32_t start,
                          std::int32_t stop, std::int32_t* out) noexcept {
  if (!state().numpy_max || max_function != state().numpy_max) return 0;
  Py_buffer view;
  if (!exact_ndarray_view(array, &view)) return 0;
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
