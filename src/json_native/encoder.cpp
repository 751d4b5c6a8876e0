// Module _blockalign_json: the JSON text of a report, exactly as
// json.dumps(value, ensure_ascii=False, indent=indent) writes it, for values
// made of exact dicts with exact str keys, exact lists, exact str, int and
// float, True, False and None.  Anything else is left to json.dumps.
//
// The text is written by the native core's JSON writer (core/output/json.h),
// the one copy of json.dumps's rules, which the native reports write with
// too.  Two walks over the value: the first measures the text (its length
// and its widest character), the second writes it into a str made at that
// size, so the text is never copied or grown.  Exact built-in types run no
// Python code while they are read, so both walks see the same value.
#include "host/owned.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/output/json.h"

namespace {

using blockalign::output::json::Writer;
using cost::Owned;

// Deeper values, and so values that hold themselves, are left to json.dumps
// (which reports the circular reference, or recurses as it does).
constexpr int kMaxDepth = 200;

// First walk: counts the characters and finds the widest.
class Measure {
 public:
  static constexpr bool kCountsOnly = true;
  void counted(std::size_t length) noexcept { add(length); }
  void put(char) noexcept { add(1); }
  void ascii(std::string_view text) noexcept { add(text.size()); }
  void newline(std::size_t spaces) noexcept { add(1 + static_cast<std::uint64_t>(spaces)); }
  template <typename Char>
  void characters(const Char*, std::size_t count) noexcept {
    add(count);
  }
  void utf8(std::string_view) noexcept { failed_ = true; }  // strings come as a str's storage
  // A str is kept at the narrowest width that holds its characters, and
  // escapes are ASCII: the text is as wide as its widest string.
  void string_of_width(Py_UCS4 widest) noexcept { maxchar_ = std::max(maxchar_, widest); }

  bool failed() const noexcept { return failed_; }
  std::uint64_t length() const noexcept { return length_; }
  Py_UCS4 maxchar() const noexcept { return maxchar_; }

 private:
  // Each addition is far below 2**63 (a str holds fewer than 2**60
  // characters, an indent is capped): checked one at a time, the total
  // cannot wrap.
  void add(std::uint64_t count) noexcept {
    length_ += count;
    if (length_ > static_cast<std::uint64_t>(PY_SSIZE_T_MAX)) failed_ = true;
  }

  std::uint64_t length_ = 0;
  Py_UCS4 maxchar_ = 0x7f;
  bool failed_ = false;
};

// Second walk: writes into the str the first one measured.  Every write is
// checked against the room left, so that even a value that changed between
// the walks could not write past the end.
template <typename Out>
class Write {
 public:
  static constexpr bool kCountsOnly = false;
  Write(Out* out, Out* end) noexcept : out_(out), end_(end) {}

  void put(char c) noexcept {
    if (room(1)) *out_++ = static_cast<unsigned char>(c);
  }
  // ASCII text is short here (numbers, escapes, literals): copied a
  // character at a time.
  void ascii(std::string_view text) noexcept {
    if (!room(text.size())) return;
    for (char c : text) *out_++ = static_cast<unsigned char>(c);
  }
  void newline(std::size_t spaces) noexcept {
    if (!room(spaces + 1)) return;
    *out_++ = '\n';
    std::fill_n(out_, spaces, Out{' '});
    out_ += spaces;
  }
  template <typename Char>
  void characters(const Char* chars, std::size_t count) noexcept {
    if (sizeof(Char) > sizeof(Out) || !room(count)) {
      failed_ = true;
      return;
    }
    if constexpr (sizeof(Char) == sizeof(Out)) {
      std::memcpy(out_, chars, count * sizeof(Out));
      out_ += count;
    } else {
      for (std::size_t k = 0; k < count; ++k) *out_++ = static_cast<Out>(chars[k]);
    }
  }
  void utf8(std::string_view) noexcept { failed_ = true; }
  void string_of_width(Py_UCS4) noexcept {}

  bool failed() const noexcept { return failed_; }
  bool filled() const noexcept { return out_ == end_; }

 private:
  bool room(std::size_t count) noexcept {
    if (static_cast<std::size_t>(end_ - out_) >= count) return true;
    failed_ = true;
    return false;
  }

  Out* out_;
  Out* end_;
  bool failed_ = false;
};

// The walk over the value, the same for both passes; false for anything it
// leaves to json.dumps (or a failure, which json.dumps then meets or reports).
template <class Out>
class Walk {
 public:
  Walk(Out& out, Py_ssize_t indent) noexcept : out_(out), writer_(out, indent) {}

  bool value(PyObject* value) {
    if (PyUnicode_CheckExact(value)) return string(value, false);
    if (PyLong_CheckExact(value)) return integer(value);
    if (PyDict_CheckExact(value)) return dict(value);
    if (PyList_CheckExact(value)) return list(value);
    if (PyFloat_CheckExact(value)) {
      writer_.number(PyFloat_AS_DOUBLE(value));
      return true;
    }
    if (value == Py_None) {
      writer_.null();
      return true;
    }
    if (value == Py_True || value == Py_False) {
      writer_.boolean(value == Py_True);
      return true;
    }
    return false;
  }

 private:
  bool string(PyObject* text, bool as_key) {
#if PY_VERSION_HEX < 0x030C0000
    if (PyUnicode_READY(text) < 0) return false;
#endif
    out_.string_of_width(PyUnicode_MAX_CHAR_VALUE(text));
    const auto n = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
    const void* data = PyUnicode_DATA(text);
    switch (PyUnicode_KIND(text)) {
      case PyUnicode_1BYTE_KIND:
        as_key ? writer_.key(static_cast<const Py_UCS1*>(data), n)
               : writer_.string(static_cast<const Py_UCS1*>(data), n);
        break;
      case PyUnicode_2BYTE_KIND:
        as_key ? writer_.key(static_cast<const Py_UCS2*>(data), n)
               : writer_.string(static_cast<const Py_UCS2*>(data), n);
        break;
      default:
        as_key ? writer_.key(static_cast<const Py_UCS4*>(data), n)
               : writer_.string(static_cast<const Py_UCS4*>(data), n);
        break;
    }
    return !out_.failed();
  }

  bool integer(PyObject* value) {
    int overflow = 0;
    const long long small = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (!overflow) {
      if (small == -1 && PyErr_Occurred()) return false;
      writer_.integer(small);
      return true;
    }
    Owned repr = Owned::steal(PyLong_Type.tp_repr(value));
    if (!repr) return false;  // too many digits for its repr, or no memory
    // An int's repr is ASCII, one byte a character.
    writer_.number_text(std::string_view(static_cast<const char*>(PyUnicode_DATA(repr.get())),
                                         static_cast<std::size_t>(PyUnicode_GET_LENGTH(repr.get()))));
    return true;
  }

  // A value that holds itself reaches the limit down its first path, and
  // the walk stops there.
  bool enter() noexcept {
    if (depth_ == kMaxDepth) return false;
    ++depth_;
    return true;
  }

  bool list(PyObject* list) {
    if (!enter()) return false;
    writer_.begin_array();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i)
      if (!value(PyList_GET_ITEM(list, i))) return false;
    writer_.end_array();
    --depth_;
    return !out_.failed();
  }

  bool dict(PyObject* dict) {
    if (!enter()) return false;
    writer_.begin_object();
    Py_ssize_t at = 0;
    PyObject *key, *item;
    while (PyDict_Next(dict, &at, &key, &item)) {
      if (!PyUnicode_CheckExact(key) || !string(key, true) || !value(item)) return false;
    }
    writer_.end_object();
    --depth_;
    return !out_.failed();
  }

  Out& out_;
  Writer<Out> writer_;
  int depth_ = 0;
};

// Wider indents are left to json.dumps: with this cap the widest newline,
// kMaxDepth levels deep, stays far below 2**63.
constexpr Py_ssize_t kMaxIndent = Py_ssize_t{1} << 24;

template <typename Out>
bool write_into(PyObject* text, PyObject* value, Py_ssize_t indent) {
  Out* out = static_cast<Out*>(PyUnicode_DATA(text));
  Write<Out> sink(out, out + PyUnicode_GET_LENGTH(text));
  return Walk<Write<Out>>(sink, indent).value(value) && !sink.failed() && sink.filled();
}

// The text, or null (no error set) for what json.dumps must write.
PyObject* encoded(PyObject* value, Py_ssize_t indent) {
  Measure measure;
  if (!Walk<Measure>(measure, indent).value(value) || measure.failed()) return nullptr;
  Owned text = Owned::steal(
      PyUnicode_New(static_cast<Py_ssize_t>(measure.length()), measure.maxchar()));
  if (!text) return nullptr;
  bool written;
  switch (PyUnicode_KIND(text.get())) {
    case PyUnicode_1BYTE_KIND:
      written = write_into<Py_UCS1>(text.get(), value, indent);
      break;
    case PyUnicode_2BYTE_KIND:
      written = write_into<Py_UCS2>(text.get(), value, indent);
      break;
    default:
      written = write_into<Py_UCS4>(text.get(), value, indent);
      break;
  }
  return written ? text.release() : nullptr;
}

PyObject* encode(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 2) {
    PyErr_Format(PyExc_TypeError, "encode() takes 2 arguments (%zd given)", nargs);
    return nullptr;
  }
  Py_ssize_t indent = -1;
  if (args[1] != Py_None) {
    if (!PyLong_CheckExact(args[1])) Py_RETURN_NOTIMPLEMENTED;
    int overflow = 0;
    const long long given = PyLong_AsLongLongAndOverflow(args[1], &overflow);
    if (overflow || given < 0 || given > kMaxIndent) Py_RETURN_NOTIMPLEMENTED;
    indent = static_cast<Py_ssize_t>(given);
  }
  PyObject* text = nullptr;
  try {
    text = encoded(args[0], indent);
  } catch (const std::bad_alloc&) {
    // The writer's levels could not grow: json.dumps tries instead.
  }
  if (text) return text;
  // Whatever stopped the walk, json.dumps gives the answer: the same text,
  // or its own exception.
  PyErr_Clear();
  Py_RETURN_NOTIMPLEMENTED;
}

PyMethodDef methods[] = {
    {"encode", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(encode)),
     METH_FASTCALL,
     "encode(value, indent) -> str or NotImplemented\n\n"
     "json.dumps(value, ensure_ascii=False, indent=indent) for a value of exact\n"
     "dicts with str keys, lists, str, int, float, bool and None, and an indent\n"
     "that is None or an int from 0; NotImplemented for anything else."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef_Slot slots[] = {
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_blockalign_json",
    "JSON text of plain values, as json.dumps(ensure_ascii=False) writes it.",
    0,
    methods,
    slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__blockalign_json(void) {
  return PyModuleDef_Init(&module_def);
}
