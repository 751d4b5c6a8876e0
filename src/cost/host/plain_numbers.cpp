/*
 * Reads 32-bit ints out of exact lists, tuples and small dicts straight from C, reporting
 * everything else as a failure with no exception set. A table look-up yields a borrowed row, the
 * item read checks the index against that row, and the int conversion then checks exact type and
 * range. Rows and items are borrowed from their containers, so they must be used before host code
 * can change those.
 */
#include "host/plain_numbers.h"

namespace cost {

namespace {

// A dict this small is checked key by key; larger ones take the general path.
constexpr Py_ssize_t kMaxCheckedDictSize = 8;

PyObject* plain_sequence_item(PyObject* seq, std::int64_t index) noexcept {
  if (!PyList_CheckExact(seq) && !PyTuple_CheckExact(seq)) return nullptr;
  std::int64_t size = Py_SIZE(seq);
  // With size 3, index -1 becomes 2 and passes, while -4 becomes -1 and is refused.
  std::int64_t at = index < 0 ? index + size : index;
  if (at < 0 || at >= size) return nullptr;
  return PySequence_Fast_ITEMS(seq)[at];
}

bool only_exact_int_keys(PyObject* dict) noexcept {
  if (PyDict_GET_SIZE(dict) > kMaxCheckedDictSize) return false;
  Py_ssize_t pos = 0;
  PyObject* key;
  PyObject* value;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    if (!PyLong_CheckExact(key)) return false;
  }
  return true;
}

}  // namespace

bool plain_int64(PyObject* obj, long long* out) noexcept {
  if (!obj || !PyLong_CheckExact(obj)) return false;
  // On overflow the call returns -1 without raising, so this flag is what tells a real -1 from a
  // value too large.
  int overflow = 0;
  *out = PyLong_AsLongLongAndOverflow(obj, &overflow);
  return overflow == 0;
}

bool plain_int32(PyObject* obj, std::int64_t* out) noexcept {
  long long value;
  if (!plain_int64(obj, &value) || !fits_int32(value)) return false;
  *out = value;
  return true;
}

bool plain_item(PyObject* seq, std::int64_t index, std::int64_t* out) noexcept {
  return plain_int32(plain_sequence_item(seq, index), out);
}

PyObject* plain_table_entry(PyObject* table, long n) noexcept {
  if (!PyDict_CheckExact(table)) return plain_sequence_item(table, n);
  if (!only_exact_int_keys(table)) return nullptr;
  PyObject* key = PyLong_FromLong(n);
  if (!key) {
    PyErr_Clear();
    return nullptr;
  }
  PyObject* entry = PyDict_GetItemWithError(table, key);
  Py_DECREF(key);
  if (!entry) PyErr_Clear();
  return entry;
}

bool plain_table_items(PyObject* table, std::int64_t index, std::int64_t* first,
                       std::int64_t* second) noexcept {
  PyObject* entry1 = plain_table_entry(table, 1);
  PyObject* entry2 = entry1 ? plain_table_entry(table, 2) : nullptr;
  return entry2 && plain_item(entry1, index, first) && plain_item(entry2, index, second);
}

}  // namespace cost
