// Module _blockalign_json: the JSON text of a report, exactly as
// json.dumps(value, ensure_ascii=False, indent=indent) writes it, for values
// made of exact dicts with exact str keys, exact lists, exact str, int and
// float, True, False and None.  Anything else is left to json.dumps.
//
// Two walks over the value: the first measures the text (its length and its
// widest character), the second writes it into a str made at that size, so
// the text is never copied or grown.  Exact built-in types run no Python code
// while they are read, so both walks see the same value.
#include "host/owned.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

using cost::Owned;

// Deeper values, and so values that hold themselves, are left to json.dumps
// (which reports the circular reference, or recurses as it does).
constexpr int kMaxDepth = 200;

// The width each of the first 256 code points takes in a JSON string: 1 as
// it is, 2 for the short escapes, 6 for \u00XX.  Filled when the module loads.
unsigned char escaped_width[256];
// The letter of the short escapes (\n, \", ...), 0 for the others.
char short_escape[256];

inline unsigned width_of(Py_UCS4 ch) noexcept { return ch < 256 ? escaped_width[ch] : 1; }

// The decimal digits of `value`, written backwards from `end`; returns where
// they start.
inline char* decimal(char* end, unsigned long long value) noexcept {
  do {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  return end;
}

// The text of a number: small ints formatted here, larger ints and floats
// as int.__repr__ and float.__repr__ give them.
class NumberText {
 public:
  NumberText() noexcept = default;
  NumberText(const NumberText&) = delete;
  NumberText& operator=(const NumberText&) = delete;
  ~NumberText() { PyMem_Free(allocated_); }

  // False when the int's repr fails (too many digits) or memory runs out.
  bool of_int(PyObject* value) noexcept {
    int overflow = 0;
    const long long small = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (!overflow) {
      if (small == -1 && PyErr_Occurred()) return false;
      const bool negative = small < 0;
      // Negated in unsigned arithmetic: LLONG_MIN has no positive partner.
      const unsigned long long magnitude =
          negative ? 0ULL - static_cast<unsigned long long>(small)
                   : static_cast<unsigned long long>(small);
      char* const end = digits_ + sizeof digits_;
      char* start = decimal(end, magnitude);
      if (negative) *--start = '-';
      chars_ = start;
      length_ = end - start;
      return true;
    }
    repr_ = Owned::steal(PyLong_Type.tp_repr(value));
    if (!repr_) return false;
    // An int's repr is ASCII, one byte a character.
    chars_ = static_cast<const char*>(PyUnicode_DATA(repr_.get()));
    length_ = PyUnicode_GET_LENGTH(repr_.get());
    return true;
  }

  bool of_float(PyObject* value) noexcept {
    const double x = PyFloat_AS_DOUBLE(value);
    if (std::isnan(x)) return literal("NaN");
    if (std::isinf(x)) return literal(x > 0 ? "Infinity" : "-Infinity");
    // What float.__repr__ calls.
    allocated_ = PyOS_double_to_string(x, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
    if (!allocated_) return false;
    return literal(allocated_);
  }

  const char* chars() const noexcept { return chars_; }
  Py_ssize_t length() const noexcept { return length_; }

 private:
  bool literal(const char* text) noexcept {
    chars_ = text;
    length_ = static_cast<Py_ssize_t>(std::strlen(text));
    return true;
  }

  char digits_[24];
  const char* chars_ = nullptr;
  Py_ssize_t length_ = 0;
  char* allocated_ = nullptr;
  Owned repr_;
};

// First walk: counts the characters and finds the widest.
class Measure {
 public:
  bool ascii(const char*, Py_ssize_t length) noexcept { return add(static_cast<uint64_t>(length)); }

  bool newline(Py_ssize_t spaces) noexcept { return add(1 + static_cast<uint64_t>(spaces)); }

  bool string(PyObject* text) noexcept {
#if PY_VERSION_HEX < 0x030C0000
    if (PyUnicode_READY(text) < 0) return false;
#endif
    // A str is kept at the narrowest width that holds its characters, and
    // its escapes are ASCII: the text is as wide as its widest string.
    const Py_UCS4 widest = PyUnicode_MAX_CHAR_VALUE(text);
    if (widest > maxchar_) maxchar_ = widest;
    const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    const void* data = PyUnicode_DATA(text);
    uint64_t length = 2;
    switch (PyUnicode_KIND(text)) {
      case PyUnicode_1BYTE_KIND:
        length += widths(static_cast<const Py_UCS1*>(data), n);
        break;
      case PyUnicode_2BYTE_KIND:
        length += widths(static_cast<const Py_UCS2*>(data), n);
        break;
      default:
        length += widths(static_cast<const Py_UCS4*>(data), n);
        break;
    }
    return add(length);
  }

  uint64_t length() const noexcept { return length_; }
  Py_UCS4 maxchar() const noexcept { return maxchar_; }

 private:
  static uint64_t widths(const Py_UCS1* chars, Py_ssize_t n) noexcept {
    uint64_t total = 0;
    for (Py_ssize_t i = 0; i < n; ++i) total += escaped_width[chars[i]];
    return total;
  }

  template <typename Char>
  static uint64_t widths(const Char* chars, Py_ssize_t n) noexcept {
    uint64_t total = 0;
    for (Py_ssize_t i = 0; i < n; ++i) total += width_of(chars[i]);
    return total;
  }

  // Each addition is far below 2**63 (a str holds fewer than 2**60
  // characters, an indent is capped): checked one at a time, the total
  // cannot wrap.
  bool add(uint64_t count) noexcept {
    length_ += count;
    return length_ <= static_cast<uint64_t>(PY_SSIZE_T_MAX);
  }

  uint64_t length_ = 0;
  Py_UCS4 maxchar_ = 0x7f;
};

// Second walk: writes into the str the first one measured.  Every write is
// checked against the room left, so that even a value that changed between
// the walks could not write past the end.
template <typename Out>
class Write {
 public:
  Write(Out* out, Out* end) noexcept : out_(out), end_(end) {}

  bool ascii(const char* text, Py_ssize_t length) noexcept {
    if (end_ - out_ < length) return false;
    if constexpr (sizeof(Out) == 1) {
      std::memcpy(out_, text, static_cast<size_t>(length));
    } else {
      for (Py_ssize_t i = 0; i < length; ++i) out_[i] = static_cast<unsigned char>(text[i]);
    }
    out_ += length;
    return true;
  }

  bool newline(Py_ssize_t spaces) noexcept {
    if (end_ - out_ <= spaces) return false;
    *out_++ = '\n';
    std::fill_n(out_, spaces, Out{' '});
    out_ += spaces;
    return true;
  }

  bool string(PyObject* text) noexcept {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    const void* data = PyUnicode_DATA(text);
    const int kind = PyUnicode_KIND(text);
    // Room for the quotes and a character each; escapes check for more.
    if (kind > static_cast<int>(sizeof(Out)) || end_ - out_ < n + 2) return false;
    *out_++ = '"';
    bool done;
    switch (kind) {
      case PyUnicode_1BYTE_KIND:
        done = chars(static_cast<const Py_UCS1*>(data), n);
        break;
      case PyUnicode_2BYTE_KIND:
        done = chars(static_cast<const Py_UCS2*>(data), n);
        break;
      default:
        done = chars(static_cast<const Py_UCS4*>(data), n);
        break;
    }
    if (!done) return false;
    *out_++ = '"';
    return true;
  }

  bool filled() const noexcept { return out_ == end_; }

 private:
  template <typename Char>
  bool chars(const Char* chars, Py_ssize_t n) noexcept {
    for (Py_ssize_t i = 0; i < n; ++i) {
      // The characters up to the next escape, copied at once.
      Py_ssize_t plain = i;
      while (plain < n && width_of(chars[plain]) == 1) ++plain;
      if (plain > i) {
        if constexpr (sizeof(Char) == sizeof(Out)) {
          std::memcpy(out_, chars + i, static_cast<size_t>(plain - i) * sizeof(Out));
          out_ += plain - i;
        } else {
          for (Py_ssize_t k = i; k < plain; ++k) *out_++ = static_cast<Out>(chars[k]);
        }
        i = plain;
        if (i == n) break;
      }
      const Py_UCS4 ch = chars[i];
      const unsigned width = width_of(ch);
      // This escape, one character for each one left, the closing quote.
      if (end_ - out_ < static_cast<Py_ssize_t>(width) + (n - i - 1) + 1) return false;
      *out_++ = '\\';
      if (width == 2) {
        *out_++ = static_cast<unsigned char>(short_escape[ch]);
      } else {
        static const char hex[] = "0123456789abcdef";
        out_[0] = 'u';
        out_[1] = out_[2] = '0';
        out_[3] = static_cast<unsigned char>(hex[ch >> 4]);
        out_[4] = static_cast<unsigned char>(hex[ch & 0xf]);
        out_ += 5;
      }
    }
    return true;
  }

  Out* out_;
  Out* end_;
};

// The walk itself, the same for both passes; false for anything it leaves
// to json.dumps (or a failure, which json.dumps then meets or reports).
template <class Sink>
class Walk {
 public:
  // `indent` below 0: the compact form.
  Walk(Sink& sink, Py_ssize_t indent) noexcept : sink_(sink), indent_(indent) {}

  bool value(PyObject* value) noexcept {
    if (PyUnicode_CheckExact(value)) return sink_.string(value);
    if (PyLong_CheckExact(value)) {
      NumberText text;
      return text.of_int(value) && sink_.ascii(text.chars(), text.length());
    }
    if (PyDict_CheckExact(value)) return dict(value);
    if (PyList_CheckExact(value)) return list(value);
    if (PyFloat_CheckExact(value)) {
      NumberText text;
      return text.of_float(value) && sink_.ascii(text.chars(), text.length());
    }
    if (value == Py_None) return sink_.ascii("null", 4);
    if (value == Py_True) return sink_.ascii("true", 4);
    if (value == Py_False) return sink_.ascii("false", 5);
    return false;
  }

 private:
  // A value that holds itself reaches the limit down its first path, and
  // the walk stops there.
  bool enter() noexcept {
    if (depth_ == kMaxDepth) return false;
    ++depth_;
    return !pretty() || sink_.newline(indent_ * depth_);
  }

  bool leave() noexcept {
    --depth_;
    return !pretty() || sink_.newline(indent_ * depth_);
  }

  bool separator() noexcept {
    return pretty() ? sink_.ascii(",", 1) && sink_.newline(indent_ * depth_)
                    : sink_.ascii(", ", 2);
  }

  bool list(PyObject* list) noexcept {
    if (PyList_GET_SIZE(list) == 0) return sink_.ascii("[]", 2);
    if (!sink_.ascii("[", 1) || !enter()) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
      if (i > 0 && !separator()) return false;
      if (!value(PyList_GET_ITEM(list, i))) return false;
    }
    return leave() && sink_.ascii("]", 1);
  }

  bool dict(PyObject* dict) noexcept {
    if (PyDict_GET_SIZE(dict) == 0) return sink_.ascii("{}", 2);
    if (!sink_.ascii("{", 1) || !enter()) return false;
    Py_ssize_t at = 0;
    PyObject *key, *item;
    for (bool first = true; PyDict_Next(dict, &at, &key, &item); first = false) {
      if (!PyUnicode_CheckExact(key)) return false;
      if (!first && !separator()) return false;
      if (!sink_.string(key) || !sink_.ascii(": ", 2) || !value(item)) return false;
    }
    return leave() && sink_.ascii("}", 1);
  }

  bool pretty() const noexcept { return indent_ >= 0; }

  Sink& sink_;
  Py_ssize_t indent_;
  int depth_ = 0;
};

// Wider indents are left to json.dumps: with this cap the widest newline,
// kMaxDepth levels deep, stays far below 2**63.
constexpr Py_ssize_t kMaxIndent = Py_ssize_t{1} << 24;

template <typename Out>
bool write_into(PyObject* text, PyObject* value, Py_ssize_t indent) noexcept {
  Out* out = static_cast<Out*>(PyUnicode_DATA(text));
  Write<Out> sink(out, out + PyUnicode_GET_LENGTH(text));
  return Walk<Write<Out>>(sink, indent).value(value) && sink.filled();
}

// The text, or null (no error set) for what json.dumps must write.
PyObject* encoded(PyObject* value, Py_ssize_t indent) noexcept {
  Measure measure;
  if (!Walk<Measure>(measure, indent).value(value)) return nullptr;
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
  PyObject* text = encoded(args[0], indent);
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
  for (unsigned ch = 0; ch < 256; ++ch) {
    escaped_width[ch] = ch < 0x20 ? 6 : 1;
    short_escape[ch] = 0;
  }
  const char* escapes[][2] = {{"\"", "\""}, {"\\", "\\"}, {"\n", "n"}, {"\r", "r"},
                              {"\t", "t"},  {"\b", "b"},  {"\f", "f"}};
  for (const auto& escape : escapes) {
    const auto ch = static_cast<unsigned char>(escape[0][0]);
    escaped_width[ch] = 2;
    short_escape[ch] = escape[1][0];
  }
  return PyModuleDef_Init(&module_def);
}
