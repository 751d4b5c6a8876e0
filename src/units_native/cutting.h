// What the module's cuttings share: the arguments they take, the offsets
// they give back, white space as Python sees it, and the making of unit
// texts, each taken through the caller's table so that equal texts are one
// object.
#pragma once

#include "host/owned.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace units_native {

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
// str.split() and the \s of str patterns both judge by Py_UNICODE_ISSPACE.
inline unsigned char latin1_space[256];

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

// The words of chars[first, last) (which start and end with a non-space)
// joined by single spaces, in the narrowest width that holds them.
template <typename Char>
PyObject* normalised(const Char* chars, Py_ssize_t first, Py_ssize_t last) {
  // The length of the words joined, their largest character, and whether
  // every space between them is one ' ' already.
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
  return joined(chars, first, last, length, maxchar, simple);
}

// The arguments of every cutting, (source, shared, itemsize), checked.
struct Source {
  PyObject* shared;
  Py_ssize_t itemsize;
  Py_ssize_t length;
  int kind;
  // The source is held by the caller and str is immutable: its data stays put.
  const void* data;
};

// False with an exception set when the arguments are not a str, an exact
// dict and 4 or 8 (or the str is too long for offsets of that size).
bool read_arguments(const char* name, PyObject* const* args, Py_ssize_t nargs, Source& source);

// The same for line_starts(source, itemsize), which takes no table.
bool read_line_arguments(PyObject* const* args, Py_ssize_t nargs, Source& source);

// Appends shared.setdefault(text, text) to `texts`; false with an exception set.
bool keep(PyObject* shared, PyObject* text, PyObject* texts);

// (texts, starts) or, with `ends`, (texts, starts, ends), the offsets as bytes.
PyObject* result(PyObject* texts, const Offsets& starts, const Offsets* ends);

// Runs cut(chars, length) on the source's characters as they are stored.
template <typename Cut>
bool by_width(const Source& source, Cut&& cut) {
  switch (source.kind) {
    case PyUnicode_1BYTE_KIND:
      return cut(static_cast<const Py_UCS1*>(source.data), source.length);
    case PyUnicode_2BYTE_KIND:
      return cut(static_cast<const Py_UCS2*>(source.data), source.length);
    default:
      return cut(static_cast<const Py_UCS4*>(source.data), source.length);
  }
}

// A cutting called from Python: its arguments read, then
// cut(chars, length, shared, texts, starts, ends) run on the source's
// characters, and (texts, starts) or, `with_ends`, (texts, starts, ends).
template <typename Cut>
PyObject* run_cutting(const char* name, PyObject* const* args, Py_ssize_t nargs, bool with_ends,
                      Cut&& cut) {
  Source source;
  if (!read_arguments(name, args, nargs, source)) return nullptr;
  Owned texts = Owned::steal(PyList_New(0));
  if (!texts) return nullptr;
  Offsets starts(source.itemsize), ends(source.itemsize);
  const bool done = by_width(source, [&](const auto* chars, Py_ssize_t n) {
    return cut(chars, n, source.shared, texts.get(), starts, ends);
  });
  if (!done) return nullptr;
  return result(texts.get(), starts, with_ends ? &ends : nullptr);
}

PyObject* cut_lines(PyObject*, PyObject* const* args, Py_ssize_t nargs);
PyObject* line_starts(PyObject*, PyObject* const* args, Py_ssize_t nargs);
PyObject* cut_words(PyObject*, PyObject* const* args, Py_ssize_t nargs);
PyObject* cut_sentences(PyObject*, PyObject* const* args, Py_ssize_t nargs);

}  // namespace units_native
