#include "host/plain_numbers.h"

namespace cost {

namespace {

// A dict this small is checked key by key; larger ones take the general path.
constexpr Py_ssize_t kMaxCheckedDictSize = 8;

PyObject* plain_sequence_item(PyObject* seq, std::int64_t index) noexcept {
  if (!PyList_CheckExact(seq) && !PyTuple_CheckExact(seq)) return nullptr;
  std::int64_t size = Py_SIZE(seq);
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

bool plain_table_items(PyObject* table, std::int64_t index, std::int64_t* first,
                       std::int64_t* second) noexcept {
  PyObject* entries[2];
  if (PyDict_CheckExact(table)) {
    if (!only_exact_int_keys(table)) return false;
    for (long key = 1; key <= 2; ++key) {
      PyObject* key_obj = PyLong_FromLong(key);
      if (!key_obj) {
        PyErr_Clear();
        return false;
      }
      entries[key - 1] = PyDict_GetItemWithError(table, key_obj);
      Py_DECREF(key_obj);
      if (!entries[key - 1]) {
        PyErr_Clear();
        return false;
      }
    }
  } else {
    entries[0] = plain_sequence_item(table, 1);
    entries[1] = plain_sequence_item(table, 2);
    if (!entries[0] || !entries[1]) return false;
  }
  return plain_item(entries[0], index, first) && plain_item(entries[1], index, second);
}

}  // namespace cost
