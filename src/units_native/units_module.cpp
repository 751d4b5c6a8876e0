// Module _blockalign_units: cutting a str into lines, words or sentences
// for blockalign.reading.units, by the native core's rules
// (core/units/cutting.h), on the str's own storage.  Here are the argument
// checks, the unit texts made as str objects, each taken through the
// caller's table so that equal texts are one object, and the offsets given
// back as bytes for array.frombytes().
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/units/cutting.h"
#include "host/owned.h"

namespace {

using blockalign::units::Kind;
using cost::Owned;

// Offsets of 4 or 8 bytes, native order, as array('i') or array('q') take
// them with frombytes(); grown by doubling.
class Offsets {
 public:
  explicit Offsets(Py_ssize_t itemsize) noexcept : itemsize_(itemsize) {}
  Offsets(const Offsets&) = delete;
  Offsets& operator=(const Offsets&) = delete;
  ~Offsets() { PyMem_Free(data_); }

  bool push(std::size_t value) noexcept {
    if (count_ == capacity_) {
      const Py_ssize_t grown = capacity_ ? capacity_ * 2 : 64;
      if (grown > PY_SSIZE_T_MAX / itemsize_) return false;
      void* data = PyMem_Realloc(data_, static_cast<size_t>(grown * itemsize_));
      if (!data) return false;
      data_ = static_cast<char*>(data);
      capacity_ = grown;
    }
    if (itemsize_ == 4) {
      const auto item = static_cast<int32_t>(value);
      std::memcpy(data_ + count_ * 4, &item, 4);
    } else {
      const auto item = static_cast<int64_t>(value);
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

// The source's characters as stored, and the offsets' size.
struct Source {
  Py_ssize_t itemsize;
  Py_ssize_t length;
  int kind;
  // The source is held by the caller and str is immutable: its data stays put.
  const void* data;
};

bool read_source(PyObject* text, PyObject* itemsize_argument, Source& source) {
  if (!PyUnicode_Check(text)) {
    PyErr_Format(PyExc_TypeError, "source must be str, not %.100s", Py_TYPE(text)->tp_name);
    return false;
  }
  const Py_ssize_t itemsize = PyLong_AsSsize_t(itemsize_argument);
  if (itemsize == -1 && PyErr_Occurred()) return false;
  if (itemsize != 4 && itemsize != 8) {
    PyErr_SetString(PyExc_ValueError, "itemsize must be 4 or 8");
    return false;
  }
#if PY_VERSION_HEX < 0x030C0000
  if (PyUnicode_READY(text) < 0) return false;
#endif
  const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
  if (itemsize == 4 && length > INT32_MAX) {
    PyErr_SetString(PyExc_OverflowError, "source too long for offsets of 4 bytes");
    return false;
  }
  source = Source{itemsize, length, static_cast<int>(PyUnicode_KIND(text)), PyUnicode_DATA(text)};
  return true;
}

// Runs cut(chars, length) on the source's characters as they are stored.
template <typename Cut>
bool by_width(const Source& source, Cut&& cut) {
  const auto n = static_cast<std::size_t>(source.length);
  switch (source.kind) {
    case PyUnicode_1BYTE_KIND: return cut(static_cast<const std::uint8_t*>(source.data), n);
    case PyUnicode_2BYTE_KIND: return cut(static_cast<const std::uint16_t*>(source.data), n);
    default: return cut(static_cast<const std::uint32_t*>(source.data), n);
  }
}

// A new str of `shape`: the text of the unit chars[first, last).
template <typename Char>
PyObject* unit_text(const Char* chars, std::size_t n, std::size_t first, std::size_t last,
                    const blockalign::units::NormalisedShape& shape) {
  PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(shape.length), shape.maxchar);
  if (!text) return nullptr;
  const int kind = PyUnicode_KIND(text);
  void* data = PyUnicode_DATA(text);
  if (shape.simple && kind == static_cast<int>(sizeof(Char))) {
    std::memcpy(data, chars + first, shape.length * sizeof(Char));
    return text;
  }
  Py_ssize_t at = 0;
  blockalign::units::write_normalised(
      blockalign::units::Stored<Char>(chars, n), first, last,
      [&](std::uint32_t c) { PyUnicode_WRITE(kind, data, at++, c); });
  return text;
}

// cut(source, shared, itemsize) -> (texts, starts) for words, (texts,
// starts, ends) for the others.
PyObject* run_cutting(const char* name, Kind kind, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 3) {
    PyErr_Format(PyExc_TypeError, "%s() takes 3 arguments (%zd given)", name, nargs);
    return nullptr;
  }
  if (!PyUnicode_Check(args[0])) {
    PyErr_Format(PyExc_TypeError, "source must be str, not %.100s", Py_TYPE(args[0])->tp_name);
    return nullptr;
  }
  PyObject* shared = args[1];
  if (!PyDict_CheckExact(shared)) {
    PyErr_Format(PyExc_TypeError, "shared must be a dict, not %.100s", Py_TYPE(shared)->tp_name);
    return nullptr;
  }
  Source source;
  if (!read_source(args[0], args[2], source)) return nullptr;
  Owned texts = Owned::steal(PyList_New(0));
  if (!texts) return nullptr;
  Offsets starts(source.itemsize), ends(source.itemsize);
  const bool with_ends = kind != Kind::words;
  const bool done = by_width(source, [&](const auto* chars, std::size_t n) {
    using Char = std::remove_const_t<std::remove_pointer_t<decltype(chars)>>;
    const blockalign::units::Stored<Char> stored(chars, n);
    // Each unit's text, shared through the table; its span.
    const auto keep = [&](std::size_t first, std::size_t last,
                          const blockalign::units::NormalisedShape& shape) {
      Owned text = Owned::steal(unit_text(chars, n, first, last, shape));
      if (!text) return false;
      // Exact str keys: hashing and comparing them runs no Python code.
      PyObject* found = PyDict_SetDefault(shared, text.get(), text.get());
      if (!found || PyList_Append(texts.get(), found) < 0) return false;
      if (!starts.push(first) || (with_ends && !ends.push(last))) {
        PyErr_NoMemory();
        return false;
      }
      return true;
    };
    if (kind == Kind::words) {
      // A word is its text as written.
      return blockalign::units::cut_words(
          stored, [&](std::size_t first, std::size_t last, std::uint32_t maxchar) {
            return keep(first, last, {last - first, maxchar, true});
          });
    }
    return blockalign::units::cut(kind, stored, [&](std::size_t first, std::size_t last) {
      return keep(first, last, blockalign::units::normalised_shape(stored, first, last));
    });
  });
  if (!done) return nullptr;
  Owned start_bytes = Owned::steal(starts.as_bytes());
  if (!start_bytes) return nullptr;
  if (!with_ends) return PyTuple_Pack(2, texts.get(), start_bytes.get());
  Owned end_bytes = Owned::steal(ends.as_bytes());
  if (!end_bytes) return nullptr;
  return PyTuple_Pack(3, texts.get(), start_bytes.get(), end_bytes.get());
}

PyObject* cut_lines(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return run_cutting("cut_lines", Kind::lines, args, nargs);
}

PyObject* cut_words(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return run_cutting("cut_words", Kind::words, args, nargs);
}

PyObject* cut_sentences(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return run_cutting("cut_sentences", Kind::sentences, args, nargs);
}

PyObject* line_starts(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 2) {
    PyErr_Format(PyExc_TypeError, "line_starts() takes 2 arguments (%zd given)", nargs);
    return nullptr;
  }
  Source source;
  if (!read_source(args[0], args[1], source)) return nullptr;
  Offsets starts(source.itemsize);
  const bool done = by_width(source, [&](const auto* chars, std::size_t n) {
    using Char = std::remove_const_t<std::remove_pointer_t<decltype(chars)>>;
    return blockalign::units::find_line_starts(blockalign::units::Stored<Char>(chars, n),
                                               [&](std::size_t start) {
                                                 if (starts.push(start)) return true;
                                                 PyErr_NoMemory();
                                                 return false;
                                               });
  });
  if (!done) return nullptr;
  return starts.as_bytes();
}

PyMethodDef methods[] = {
    {"cut_lines", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(cut_lines)),
     METH_FASTCALL,
     "cut_lines(source, shared, itemsize) -> (texts, starts, ends)\n\n"
     "The lines of `source` with text, normalised for white space, each text\n"
     "taken through shared.setdefault(); their spans as bytes of native ints of\n"
     "`itemsize` (4 or 8) bytes, for array.frombytes()."},
    {"line_starts", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(line_starts)),
     METH_FASTCALL,
     "line_starts(source, itemsize) -> bytes\n\n"
     "Where the lines of `source` start: 0, then each place after a '\\n', as\n"
     "bytes of native ints of `itemsize` (4 or 8) bytes, for array.frombytes()."},
    {"cut_words", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(cut_words)),
     METH_FASTCALL,
     "cut_words(source, shared, itemsize) -> (texts, starts)\n\n"
     "The words of `source`, as re.finditer(r'\\S+') finds them, each taken\n"
     "through shared.setdefault(); their starts as bytes of native ints of\n"
     "`itemsize` (4 or 8) bytes, for array.frombytes()."},
    {"cut_sentences", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(cut_sentences)),
     METH_FASTCALL,
     "cut_sentences(source, shared, itemsize) -> (texts, starts, ends)\n\n"
     "The sentences of `source`: its words, closed after one that ends in\n"
     "sentence punctuation (possibly followed by closing quotes or brackets)\n"
     "and before a paragraph break (two line breaks with only white space\n"
     "between them).  Each text is its words joined by single spaces, taken\n"
     "through shared.setdefault(); a span runs from its first word's start to\n"
     "its last word's end, as bytes of native ints of `itemsize` (4 or 8)\n"
     "bytes, for array.frombytes()."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef_Slot slots[] = {
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_blockalign_units",
    "Cutting texts into lines, words and sentences, for blockalign.units.",
    0,
    methods,
    slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__blockalign_units(void) {
  return PyModuleDef_Init(&module_def);
}
