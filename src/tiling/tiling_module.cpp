// Module _blockalign_tiling: the native core's greedy tiling and suffix
// array (core/blocks/tiling.h), for blockalign.blocks.runs.  Converts the
// arguments, copies them into arrays of its own and runs the algorithm with
// the interpreter released.
#include "host/owned.h"

#include <cstring>

#include "core/blocks/tiling.h"

namespace {

using cost::Owned;
namespace tiling = blockalign::blocks;

// A buffer view of an argument, released on every way out.
class View {
 public:
  View() noexcept = default;
  View(const View&) = delete;
  View& operator=(const View&) = delete;
  // Releases only a view that get() really obtained; copying is deleted above because two copies
  // would each release the same buffer.
  ~View() {
    if (held_) PyBuffer_Release(&view_);
  }
  bool get(PyObject* object) noexcept {
    // PyBUF_RECORDS_RO asks for format, shape and strides but not for write access, so read-only
    // exporters and strided views are accepted too.
    held_ = PyObject_GetBuffer(object, &view_, PyBUF_RECORDS_RO) == 0;
    return held_;
  }
  const Py_buffer& operator*() const noexcept { return view_; }

 private:
  Py_buffer view_{};
  bool held_ = false;
};

// Native 32-bit ints: "i" (or "l" where long has 32 bits), native order.
bool int32_format(const char* format, Py_ssize_t itemsize) {
  // The item size is tested first, which is what makes 'l' acceptable below: with 4-byte items it
  // has the same layout as 'i'. On a little-endian machine "i", "@i", "=l" and "<i" pass, while
  // ">i" fails because its '>' is not skipped.
  if (itemsize != 4 || !format) return false;
  if (*format == '@' || *format == '=' ||
      *format == (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? '<' : '>'))
    ++format;
  return (format[0] == 'i' || format[0] == 'l') && format[1] == '\0';
}

// Appends the items of a one-dimensional buffer of int32 to `into` from
// `at` on; false with an exception set otherwise.
bool read_int32s(PyObject* object, const char* what, tiling::Buffer<int32_t>& into,
                 std::size_t at, std::size_t& count) {
  View view;
  if (!view.get(object)) {
    PyErr_Format(PyExc_TypeError, "%s must be a buffer of int32, not %.100s", what,
                 Py_TYPE(object)->tp_name);
    return false;
  }
  const Py_buffer& v = *view;
  if (v.ndim != 1 || !int32_format(v.format, v.itemsize)) {
    // A null format means unsigned bytes in the buffer protocol, hence the "B" in the message.
    PyErr_Format(PyExc_TypeError,
                 "%s must be a one-dimensional buffer of int32 (got format '%s', item size "
                 "%zd, %d dimensions)",
                 what, v.format ? v.format : "B", v.itemsize, v.ndim);
    return false;
  }
  const Py_ssize_t n = v.shape[0];
  // The first test keeps the sum in the second from overflowing for a huge n. `at` counts what is
  // already in the array, so for the second text the limit covers text 1, the separator and text 2
  // together, and later casts to int32_t hold.
  if (n > tiling::kMaxTotal || static_cast<int64_t>(at) + n > tiling::kMaxTotal) {
    PyErr_SetString(PyExc_OverflowError, "the texts are too long: more than 2**31 - 2 units");
    return false;
  }
  if (!into.resize(at + static_cast<std::size_t>(n))) {
    PyErr_NoMemory();
    return false;
  }
  // The stride is in bytes and may differ from 4. For a reversed view it is -4 and v.buf points at
  // the first logical item, so the loop below steps backwards through memory. An empty buffer
  // copies nothing, since its pointers may be null.
  const Py_ssize_t stride = v.strides ? v.strides[0] : v.itemsize;
  const char* from = static_cast<const char*>(v.buf);
  if (n == 0) {
  } else if (stride == 4) {
    std::memcpy(into.data() + at, from, static_cast<std::size_t>(n) * 4);
  } else {
    for (Py_ssize_t k = 0; k < n; ++k) std::memcpy(into.data() + at + k, from + k * stride, 4);
  }
  count = static_cast<std::size_t>(n);
  return true;
}

PyObject* tile(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 3) {
    PyErr_Format(PyExc_TypeError, "tile() takes 3 arguments (%zd given)", nargs);
    return nullptr;
  }
  // Takes ints and objects with __index__, and refuses floats with a TypeError. It runs before the
  // texts are read, so Python code in __index__ cannot run while a view is held.
  Owned index = Owned::steal(PyNumber_Index(args[2]));
  if (!index) return nullptr;
  int overflow = 0;
  long long minimum = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  // -1 is returned for a real -1, for an error and for overflow, and overflow sets no exception.
  // So 2**70 passes here and becomes INT64_MAX, longer than any possible run, while -2**70 and -1
  // reach the ValueError.
  if (minimum == -1 && PyErr_Occurred()) return nullptr;
  if (overflow > 0) minimum = INT64_MAX;
  if (overflow < 0 || minimum < 1) {
    PyErr_SetString(PyExc_ValueError, "the minimum run length is at least 1");
    return nullptr;
  }
  // Both texts in one array, the separator's place between them (its value
  // counts as greater than any unit's, whatever is stored there).
  tiling::Buffer<int32_t> joined;
  std::size_t n1 = 0, n2 = 0;
  if (!read_int32s(args[0], "codes1", joined, 0, n1)) return nullptr;
  if (!joined.push_back(0)) return PyErr_NoMemory();
  // Text 2 starts just past the separator: with n1 = 3 and n2 = 2, text 1 fills places 0 to 2, the
  // separator is at 3 and text 2 fills 4 and 5.
  if (!read_int32s(args[1], "codes2", joined, n1 + 1, n2)) return nullptr;

  tiling::Buffer<tiling::Run> runs;
  // Declared outside because the macro pair opens and closes a block of its own. Between the two
  // no Python object may be touched; `joined` and `runs` are this call's own memory and the views
  // are already released.
  bool done;
  Py_BEGIN_ALLOW_THREADS
  done = tiling::tile(joined, static_cast<int32_t>(n1), minimum, runs);
  Py_END_ALLOW_THREADS
  if (!done) return PyErr_NoMemory();

  Owned list = Owned::steal(PyList_New(static_cast<Py_ssize_t>(runs.size())));
  if (!list) return nullptr;
  for (std::size_t n = 0; n < runs.size(); ++n) {
    const tiling::Run& run = runs[n];
    PyObject* item = Py_BuildValue("(iii)", run.start1, run.start2, run.length);
    if (!item) return nullptr;
    // Takes over the reference to `item`. If a later item fails, the list is freed with its
    // remaining slots still null, which list deallocation allows.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(n), item);
  }
  return list.release();
}

PyObject* as_bytearray(const tiling::Buffer<int32_t>& items) {
  return PyByteArray_FromStringAndSize(reinterpret_cast<const char*>(items.data()),
                                       static_cast<Py_ssize_t>(items.size() * 4));
}

PyObject* suffix_array(PyObject*, PyObject* values) {
  tiling::Buffer<int32_t> copy;
  std::size_t n = 0;
  if (!read_int32s(values, "values", copy, 0, n)) return nullptr;
  tiling::Buffer<int32_t> order, rank, lcp;
  bool done;
  Py_BEGIN_ALLOW_THREADS
  done = tiling::suffix_array(copy.data(), static_cast<int32_t>(n), -1, order, rank, lcp);
  Py_END_ALLOW_THREADS
  if (!done) return PyErr_NoMemory();
  Owned order_bytes = Owned::steal(as_bytearray(order));
  if (!order_bytes) return nullptr;
  Owned rank_bytes = Owned::steal(as_bytearray(rank));
  if (!rank_bytes) return nullptr;
  Owned lcp_bytes = Owned::steal(as_bytearray(lcp));
  if (!lcp_bytes) return nullptr;
  // The tuple takes references of its own; the three owners then drop theirs on return.
  return PyTuple_Pack(3, order_bytes.get(), rank_bytes.get(), lcp_bytes.get());
}

// Codes of the items of `texts` (an exact list), through `table`; false with
// an exception set, or with none when an item is not an exact str.
bool code_list(PyObject* texts, PyObject* table, Owned& codes) {
  const Py_ssize_t n = PyList_GET_SIZE(texts);
  // The bytes start uninitialised; each slot is written below before true is returned, and on
  // false the caller discards the array.
  codes = Owned::steal(PyByteArray_FromStringAndSize(nullptr, n * 4));
  if (!codes) return false;
  char* out = PyByteArray_AS_STRING(codes.get());
  // Hashing and comparing exact str run no Python code, and nothing here
  // makes an object the collector tracks: the list cannot change meanwhile.
  for (Py_ssize_t k = 0; k < n; ++k) {
    Owned text = Owned::borrow(PyList_GET_ITEM(texts, k));
    if (!PyUnicode_CheckExact(text.get())) return false;
    // Gives a borrowed reference, or null both for a missing key and for an error, so the
    // exception state has to be checked to tell them apart.
    PyObject* known = PyDict_GetItemWithError(table, text.get());
    int32_t code;
    if (known) {
      code = static_cast<int32_t>(PyLong_AsLong(known));
    } else {
      if (PyErr_Occurred()) return false;
      const Py_ssize_t count = PyDict_GET_SIZE(table);
      if (count >= INT32_MAX) return false;  // left to the general path
      // The table's size before insertion is the next free code, so codes are dense from 0. Texts
      // a, b, a give 0, 1, 0; a second list b, c through the same table gives 1, 2, and the final
      // size is 3.
      code = static_cast<int32_t>(count);
      Owned value = Owned::steal(PyLong_FromLong(code));
      if (!value || PyDict_SetItem(table, text.get(), value.get()) < 0) return false;
    }
    std::memcpy(out + k * 4, &code, 4);
  }
  return true;
}

PyObject* codes(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 2) {
    PyErr_Format(PyExc_TypeError, "codes() takes 2 arguments (%zd given)", nargs);
    return nullptr;
  }
  // List subclasses are turned away as well, since the direct item access in code_list would
  // bypass methods they override. NotImplemented is returned as a value, not raised.
  if (!PyList_CheckExact(args[0]) || !PyList_CheckExact(args[1])) Py_RETURN_NOTIMPLEMENTED;
  Owned table = Owned::steal(PyDict_New());
  if (!table) return nullptr;
  Owned first, second;
  // One table serves both calls, which makes codes comparable between the lists; first and second
  // must keep this order for the numbering by first appearance.
  if (!code_list(args[0], table.get(), first) || !code_list(args[1], table.get(), second)) {
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NOTIMPLEMENTED;
  }
  return Py_BuildValue("(OOn)", first.get(), second.get(), PyDict_GET_SIZE(table.get()));
}

// METH_FASTCALL makes the interpreter pass an argument array and a count, so the flag must agree
// with the function's real signature, which the casts hide from the compiler. The null row ends
// the table.
PyMethodDef methods[] = {
    {"codes", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(codes)), METH_FASTCALL,
     "codes(texts1, texts2) -> (codes1, codes2, count) or NotImplemented\n\n"
     "Both lists of exact str as int32 codes (bytearrays), equal codes for equal\n"
     "texts, numbered in the order they first appear; NotImplemented for any\n"
     "other list or item."},
    {"tile", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(tile)), METH_FASTCALL,
     "tile(codes1, codes2, minimum) -> [(start1, start2, length), ...]\n\n"
     "The runs of at least `minimum` units common to both int32 sequences, in\n"
     "the order the greedy tiling chooses them (longest first)."},
    {"suffix_array", suffix_array, METH_O,
     "suffix_array(values) -> (order, rank, lcp)\n\n"
     "The suffix array of an int32 sequence, its inverse and the common prefixes\n"
     "of neighbours, each as a bytearray of int32."},
    {nullptr, nullptr, 0, nullptr},
};

// Having a slot table, even an empty one, goes with multi-phase initialisation: the interpreter
// creates the module from the definition. The size of 0 below means no per-module state.
PyModuleDef_Slot slots[] = {
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_blockalign_tiling",
    "Greedy tiling of two unit sequences into common runs, for blockalign.runs.",
    0,
    methods,
    slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

// The import system looks this symbol up as PyInit_ plus the module name, so the two must change
// together. The attribute exports it even when symbols are hidden by default.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit__blockalign_tiling(void) {
  return PyModuleDef_Init(&module_def);
}
