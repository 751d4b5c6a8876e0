// Module _blockalign_units: cutting a text into lines, words or sentences
// for blockalign.units, with white space exactly as str.split() and the \s
// of str patterns see it.  The argument checks, the shared texts and the
// results every cutting gives are here; the cuttings are in lines.cpp and
// words.cpp.
#include "cutting.h"

namespace units_native {

namespace {

bool is_str(PyObject* text) {
  if (PyUnicode_Check(text)) return true;
  PyErr_Format(PyExc_TypeError, "source must be str, not %.100s", Py_TYPE(text)->tp_name);
  return false;
}

// The source (a str) and the offsets' size, checked; `shared` is left to
// the caller.
bool read_source(PyObject* text, PyObject* itemsize_argument, Source& source) {
  const Py_ssize_t itemsize = PyLong_AsSsize_t(itemsize_argument);
  // -1 is also what a failed conversion returns, so only a pending exception tells the two apart;
  // a real -1 goes on to the ValueError below.
  if (itemsize == -1 && PyErr_Occurred()) return false;
  if (itemsize != 4 && itemsize != 8) {
    PyErr_SetString(PyExc_ValueError, "itemsize must be 4 or 8");
    return false;
  }
#if PY_VERSION_HEX < 0x030C0000
  // Before Python 3.12 a str could still lack its final representation, and the length, kind and
  // data read below need it.
  if (PyUnicode_READY(text) < 0) return false;
#endif
  const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
  // An offset can equal the length itself, as the line start after a final '\n' does, so the
  // length must fit in 4 bytes too. INT32_MAX exactly is still accepted.
  if (itemsize == 4 && length > INT32_MAX) {
    PyErr_SetString(PyExc_OverflowError, "source too long for offsets of 4 bytes");
    return false;
  }
  // The data pointer leads into the str's own storage and no reference is taken here, so the
  // source is usable only while the caller's argument lives.
  source = Source{nullptr, itemsize, length, static_cast<int>(PyUnicode_KIND(text)),
                  PyUnicode_DATA(text)};
  return true;
}

}  // namespace

// The count is checked before any argument is touched, and each failure leaves a Python exception
// set for the caller to pass on by returning null.
bool read_arguments(const char* name, PyObject* const* args, Py_ssize_t nargs, Source& source) {
  if (nargs != 3) {
    PyErr_Format(PyExc_TypeError, "%s() takes 3 arguments (%zd given)", name, nargs);
    return false;
  }
  if (!is_str(args[0])) return false;
  if (!PyDict_CheckExact(args[1])) {
    PyErr_Format(PyExc_TypeError, "shared must be a dict, not %.100s",
                 Py_TYPE(args[1])->tp_name);
    return false;
  }
  if (!read_source(args[0], args[2], source)) return false;
  // Set after read_source, which assigns the whole Source and would put shared back to null. The
  // reference is borrowed from the arguments.
  source.shared = args[1];
  return true;
}

// Takes no dict, so the itemsize is the second argument here and source.shared stays null.
bool read_line_arguments(PyObject* const* args, Py_ssize_t nargs, Source& source) {
  if (nargs != 2) {
    PyErr_Format(PyExc_TypeError, "line_starts() takes 2 arguments (%zd given)", nargs);
    return false;
  }
  return is_str(args[0]) && read_source(args[0], args[1], source);
}

// Appends the dict's object for this text, not always the one passed in. If "a b" comes twice, the
// second setdefault finds the first object, and the list holds that one object twice while the new
// copy can be freed.
bool keep(PyObject* shared, PyObject* text, PyObject* texts) {
  // Exact str keys: hashing and comparing them runs no Python code.
  PyObject* found = PyDict_SetDefault(shared, text, text);
  if (!found) return false;
  // PyDict_SetDefault returns a borrowed reference, so one is held here while the list takes its
  // own.
  Owned kept = Owned::borrow(found);
  return PyList_Append(texts, kept.get()) == 0;
}

// A null ends selects the pair of texts and starts, otherwise a triple is built. PyTuple_Pack
// takes its own references, so the local byte objects are released on return and texts still
// belongs to the caller.
PyObject* result(PyObject* texts, const Offsets& starts, const Offsets* ends) {
  Owned start_bytes = Owned::steal(starts.as_bytes());
  if (!start_bytes) return nullptr;
  if (!ends) return PyTuple_Pack(2, texts, start_bytes.get());
  Owned end_bytes = Owned::steal(ends->as_bytes());
  if (!end_bytes) return nullptr;
  return PyTuple_Pack(3, texts, start_bytes.get(), end_bytes.get());
}

}  // namespace units_native

namespace {

// METH_FASTCALL hands each function an argument array and a count, without keywords. That differs
// from PyCFunction's signature, hence the cast through void (*)(). The null entry ends the table.
PyMethodDef methods[] = {
    {"cut_lines",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(units_native::cut_lines)),
     METH_FASTCALL,
     "cut_lines(source, shared, itemsize) -> (texts, starts, ends)\n\n"
     "The lines of `source` with text, normalised for white space, each text\n"
     "taken through shared.setdefault(); their spans as bytes of native ints of\n"
     "`itemsize` (4 or 8) bytes, for array.frombytes()."},
    {"line_starts",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(units_native::line_starts)),
     METH_FASTCALL,
     "line_starts(source, itemsize) -> bytes\n\n"
     "Where the lines of `source` start: 0, then each place after a '\\n', as\n"
     "bytes of native ints of `itemsize` (4 or 8) bytes, for array.frombytes()."},
    {"cut_words",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(units_native::cut_words)),
     METH_FASTCALL,
     "cut_words(source, shared, itemsize) -> (texts, starts)\n\n"
     "The words of `source`, as re.finditer(r'\\S+') finds them, each taken\n"
     "through shared.setdefault(); their starts as bytes of native ints of\n"
     "`itemsize` (4 or 8) bytes, for array.frombytes()."},
    {"cut_sentences",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(units_native::cut_sentences)),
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
  // The table is filled before the definition is returned, so before Python can call any method of
  // the module. Its 256 entries cover each one-byte character, using the same white space test as
  // str.split().
  for (unsigned ch = 0; ch < 256; ++ch)
    units_native::latin1_space[ch] = Py_UNICODE_ISSPACE(ch) ? 1 : 0;
  return PyModuleDef_Init(&module_def);
}
