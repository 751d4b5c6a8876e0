// Module _blockalign_units: cutting a text into line units for
// blockalign.units, with white space exactly as str.split() and str.strip()
// see it.
#include "host/owned.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

using cost::Owned;

// Offsets of 4 or 8 bytes, native order, as array('i') or array('q') take
// them with frombytes(); grown by doubling.
class Offsets {
 public:
  explicit Offsets(Py_ssize_t itemsize) noexcept : itemsize_(itemsize) {}
  Offsets(const Offsets&) = delete;
  Offsets& operator=(const Offsets&) = delete;
  ~Offsets() { PyMem_Free(data_); }

  bool push(Py_ssize_t value) noexcept {
    if (count_ == capacity_) {
      const Py_ssize_t grown = capacity_ ? capacity_ * 2 : 64;
      if (grown > PY_SSIZE_T_MAX / itemsize_) return false;
      void* data = PyMem_Realloc(data_, static_cast<size_t>(grown * itemsize_));
      if (!data) return false;
      data_ = static_cast<char*>(data);
      capacity_ = grown;
    }
    if (itemsize_ == 4) {
      const int32_t item = static_cast<int32_t>(value);
      std::memcpy(data_ + count_ * 4, &item, 4);
    } else {
      const int64_t item = value;
      std::memcpy(data_ + count_ * 8, &item, 8);
    }
    ++count_;
    return true;
  }

  PyObject* as_bytes() const noexcept {
    return PyBytes_FromStringAndSize(count_ ? data_ : "", count_ * itemsize_);
  }

 private:
  Py_ssize_t itemsize_;
  char* data_ = nullptr;
  Py_ssize_t count_ = 0;
  Py_ssize_t capacity_ = 0;
};

// Python's white space among the first 256 code points, filled from
// Py_UNICODE_ISSPACE when the module loads: a load instead of a branch.
unsigned char latin1_space[256];

inline bool is_space(Py_UCS1 ch) noexcept { return latin1_space[ch] != 0; }
inline bool is_space(Py_UCS4 ch) noexcept { return Py_UNICODE_ISSPACE(ch); }
inline bool is_space(Py_UCS2 ch) noexcept { return is_space(static_cast<Py_UCS4>(ch)); }

// The words of chars[from, to) (which start and end with a non-space),
// joined by single spaces, `length` characters up to `maxchar`; `simple`
// when they are so already.
template <typename Char>
PyObject* joined(const Char* chars, Py_ssize_t from, Py_ssize_t to, Py_ssize_t length,
                 Py_UCS4 maxchar, bool simple) {
  PyObject* text = PyUnicode_New(length, maxchar);
  if (!text) return nullptr;
  const int kind = PyUnicode_KIND(text);
  void* data = PyUnicode_DATA(text);
  if (simple && kind == static_cast<int>(sizeof(Char))) {
    std::memcpy(data, chars + from, static_cast<size_t>(length) * sizeof(Char));
    return text;
  }
  Py_ssize_t at = 0;
  bool space = false;
  for (Py_ssize_t i = from; i < to; ++i) {
    const Py_UCS4 ch = chars[i];
    if (is_space(chars[i])) {
      if (!space) PyUnicode_WRITE(kind, data, at++, ' ');
      space = true;
    } else {
      PyUnicode_WRITE(kind, data, at++, ch);
      space = false;
    }
  }
  return text;
}

inline Py_ssize_t line_end(const Py_UCS1* chars, Py_ssize_t from, Py_ssize_t n) noexcept {
  const void* found = std::memchr(chars + from, '\n', static_cast<size_t>(n - from));
  return found ? static_cast<const Py_UCS1*>(found) - chars : n;
}

template <typename Char>
Py_ssize_t line_end(const Char* chars, Py_ssize_t from, Py_ssize_t n) noexcept {
  while (from < n && chars[from] != '\n') ++from;
  return from;
}

template <typename Char>
bool cut(const Char* chars, Py_ssize_t n, PyObject* shared, PyObject* texts, Offsets& starts,
         Offsets& ends) {
  for (Py_ssize_t line = 0; line <= n;) {
    const Py_ssize_t end = line_end(chars, line, n);
    Py_ssize_t first = line, last = end;
    while (first < end && is_space(chars[first])) ++first;
    if (first < end) {
      while (is_space(chars[last - 1])) --last;
      // The length of the words joined, their largest character, and
      // whether every space between them is one ' ' already.
      Py_ssize_t length = 0;
      Py_UCS4 maxchar = 0;
      bool simple = true, before = false;
      for (Py_ssize_t i = first; i < last; ++i) {
        const Py_UCS4 ch = chars[i];
        const bool space = is_space(chars[i]);
        length += (space && before) ? 0 : 1;
        simple = simple && (!space || (ch == ' ' && !before));
        maxchar = std::max(maxchar, space ? 0 : ch);
        before = space;
      }
      Owned text = Owned::steal(joined(chars, first, last, length, maxchar, simple));
      if (!text) return false;
      // Exact str keys: hashing and comparing them runs no Python code.
      PyObject* found = PyDict_SetDefault(shared, text.get(), text.get());
      if (!found) return false;
      Owned kept = Owned::borrow(found);
      if (PyList_Append(texts, kept.get()) < 0) return false;
      if (!starts.push(first) || !ends.push(last)) {
        PyErr_NoMemory();
        return false;
      }
    }
    line = end + 1;
  }
  return true;
}

PyObject* cut_lines(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 3) {
    PyErr_Format(PyExc_TypeError, "cut_lines() takes 3 arguments (%zd given)", nargs);
    return nullptr;
  }
  PyObject* source = args[0];
  PyObject* shared = args[1];
  if (!PyUnicode_Check(source)) {
    PyErr_Format(PyExc_TypeError, "source must be str, not %.100s", Py_TYPE(source)->tp_name);
    return nullptr;
  }
  if (!PyDict_CheckExact(shared)) {
    PyErr_Format(PyExc_TypeError, "shared must be a dict, not %.100s", Py_TYPE(shared)->tp_name);
    return nullptr;
  }
  const Py_ssize_t itemsize = PyLong_AsSsize_t(args[2]);
  if (itemsize == -1 && PyErr_Occurred()) return nullptr;
  if (itemsize != 4 && itemsize != 8) {
    PyErr_SetString(PyExc_ValueError, "itemsize must be 4 or 8");
    return nullptr;
  }
#if PY_VERSION_HEX < 0x030C0000
  if (PyUnicode_READY(source) < 0) return nullptr;
#endif
  const Py_ssize_t n = PyUnicode_GET_LENGTH(source);
  if (itemsize == 4 && n > INT32_MAX) {
    PyErr_SetString(PyExc_OverflowError, "source too long for offsets of 4 bytes");
    return nullptr;
  }
  Owned texts = Owned::steal(PyList_New(0));
  if (!texts) return nullptr;
  Offsets starts(itemsize), ends(itemsize);
  // The source is held by the caller and str is immutable: its data stays put.
  const void* data = PyUnicode_DATA(source);
  bool done;
  switch (PyUnicode_KIND(source)) {
    case PyUnicode_1BYTE_KIND:
      done = cut(static_cast<const Py_UCS1*>(data), n, shared, texts.get(), starts, ends);
      break;
    case PyUnicode_2BYTE_KIND:
      done = cut(static_cast<const Py_UCS2*>(data), n, shared, texts.get(), starts, ends);
      break;
    default:
      done = cut(static_cast<const Py_UCS4*>(data), n, shared, texts.get(), starts, ends);
      break;
  }
  if (!done) return nullptr;
  Owned start_bytes = Owned::steal(starts.as_bytes());
  if (!start_bytes) return nullptr;
  Owned end_bytes = Owned::steal(ends.as_bytes());
  if (!end_bytes) return nullptr;
  return PyTuple_Pack(3, texts.get(), start_bytes.get(), end_bytes.get());
}

PyMethodDef methods[] = {
    {"cut_lines", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(cut_lines)),
     METH_FASTCALL,
     "cut_lines(source, shared, itemsize) -> (texts, starts, ends)\n\n"
     "The lines of `source` with text, normalised for white space, each text\n"
     "taken through shared.setdefault(); their spans as bytes of native ints of\n"
     "`itemsize` (4 or 8) bytes, for array.frombytes()."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef_Slot slots[] = {
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_blockalign_units",
    "Cutting texts into line units, for blockalign.units.",
    0,
    methods,
    slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__blockalign_units(void) {
  for (unsigned ch = 0; ch < 256; ++ch) latin1_space[ch] = Py_UNICODE_ISSPACE(ch) ? 1 : 0;
  return PyModuleDef_Init(&module_def);
}
