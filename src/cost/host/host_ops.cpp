/*
 * Carries out Python's subscription, slicing, unpacking, call and comparison through the C API,
 * handing results back as owning references. Exact lists and tuples take short paths that read
 * their item array directly; other objects go through their type's own slots, which may run host
 * code. Each failure leaves the host's exception pending for the caller to pass on.
 */
#include "host/host_ops.h"

namespace cost {

Owned get_item(PyObject* obj, Py_ssize_t index) noexcept {
  // Same result and same error as the generic path below, without making a
  // key object: list and tuple subscription wrap negative indices once.
  bool is_list = PyList_CheckExact(obj);
  // Only exact types qualify, because a subclass may override __getitem__ and must be asked
  // through the generic path.
  if (is_list || PyTuple_CheckExact(obj)) {
    Py_ssize_t size = Py_SIZE(obj);
    Py_ssize_t at = index < 0 ? index + size : index;
    // The index is wrapped once only: with three items, -1 becomes 2, while -4 becomes -1 and is
    // refused.
    if (at < 0 || at >= size) {
      PyErr_SetString(PyExc_IndexError,
                      is_list ? "list index out of range" : "tuple index out of range");
      return Owned();
    }
    return Owned::borrow(PySequence_Fast_ITEMS(obj)[at]);
  }
  Owned key = Owned::steal(PyLong_FromSsize_t(index));
  if (!key) return Owned();
  return Owned::steal(PyObject_GetItem(obj, key.get()));
}

Owned get_slice(PyObject* obj, PyObject* start, PyObject* stop) noexcept {
  PyMappingMethods* mapping = Py_TYPE(obj)->tp_as_mapping;
  if (!mapping || !mapping->mp_subscript) {
    PyErr_Format(PyExc_TypeError, "'%.200s' object is unsliceable", Py_TYPE(obj)->tp_name);
    return Owned();
  }
  // The null step is stored as None, giving a plain obj[start:stop].
  Owned slice = Owned::steal(PySlice_New(start, stop, nullptr));
  if (!slice) return Owned();
  // The subscription may run host code that drops the caller's last
  // reference to `obj`; keep it alive for the duration of the call.
  Owned keep = Owned::borrow(obj);
  return Owned::steal(mapping->mp_subscript(obj, slice.get()));
}

Owned get_slice(PyObject* obj, std::int32_t start, std::int32_t stop) noexcept {
  Owned start_obj = py_int(start);
  if (!start_obj) return Owned();
  Owned stop_obj = py_int(stop);
  if (!stop_obj) return Owned();
  return get_slice(obj, start_obj.get(), stop_obj.get());
}

namespace {

bool raise_need_more_values(Py_ssize_t found) noexcept {
  // The precision applied to the suffix makes it "1 value" but "0 values" or "2 values".
  PyErr_Format(PyExc_ValueError, "need more than %zd value%.1s to unpack", found,
               found == 1 ? "" : "s");
  return false;
}

bool raise_too_many_values(Py_ssize_t expected) noexcept {
  PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", expected);
  return false;
}

// Ends an iteration: true when the iterator stopped cleanly.
bool iteration_finished_cleanly() noexcept {
  // An iterator's next slot may signal its end by returning null with or without StopIteration
  // set; both count as clean, and any other exception stays pending.
  if (!PyErr_Occurred()) return true;
  if (PyErr_ExceptionMatches(PyExc_StopIteration)) {
    PyErr_Clear();
    return true;
  }
  return false;
}

}  // namespace

bool unpack_exact(PyObject* seq, Py_ssize_t count, Owned* targets) noexcept {
  if (PyTuple_CheckExact(seq) || PyList_CheckExact(seq)) {
    Py_ssize_t size = Py_SIZE(seq);
    // Both size checks come before the first write, so a list or tuple of the wrong length leaves
    // `targets` untouched.
    if (size > count) return raise_too_many_values(count);
    if (size < count) return raise_need_more_values(size);
    PyObject** items = PySequence_Fast_ITEMS(seq);
    // Taking references runs no host code, so the list cannot change under us.
    for (Py_ssize_t n = 0; n < count; ++n) targets[n] = Owned::borrow(items[n]);
    return true;
  }
  Owned iterator = Owned::steal(PyObject_GetIter(seq));
  if (!iterator) return false;
  iternextfunc next = Py_TYPE(iterator.get())->tp_iternext;
  for (Py_ssize_t n = 0; n < count; ++n) {
    targets[n] = Owned::steal(next(iterator.get()));
    if (!targets[n]) {
      if (!iteration_finished_cleanly()) return false;
      // `n` is the number of items obtained so far; those already stored stay in `targets`, owned
      // by the caller's array.
      return raise_need_more_values(n);
    }
  }
  // One step past `count` is needed to tell an exact fit from a longer iterable: unpacking three
  // items into two targets fetches the third, drops it and raises ValueError.
  Owned extra = Owned::steal(next(iterator.get()));
  if (extra) return raise_too_many_values(count);
  return iteration_finished_cleanly();
}

Owned call_one(PyObject* callable, PyObject* arg) noexcept {
  return call_vector(callable, &arg, 1);
}

Owned call_vector(PyObject* callable, PyObject* const* args, Py_ssize_t nargs) noexcept {
#if PY_VERSION_HEX >= 0x03090000
  // The count is passed without the arguments-offset flag, so the callee may not write to the slot
  // before `args`. call_one depends on this, since it passes the address of a single parameter.
  return Owned::steal(PyObject_Vectorcall(callable, args, static_cast<size_t>(nargs), nullptr));
#elif PY_VERSION_HEX >= 0x03080000
  return Owned::steal(_PyObject_Vectorcall(callable, args, static_cast<size_t>(nargs), nullptr));
#else
  Owned tuple = Owned::steal(PyTuple_New(nargs));
  if (!tuple) return Owned();
  for (Py_ssize_t n = 0; n < nargs; ++n) {
    // PyTuple_SET_ITEM takes over a reference, while `args` holds borrowed ones, so each item
    // needs its own first.
    Py_INCREF(args[n]);
    PyTuple_SET_ITEM(tuple.get(), n, args[n]);
  }
  return Owned::steal(PyObject_Call(callable, tuple.get(), nullptr));
#endif
}

int compare_is_true(PyObject* left, PyObject* right, int op) noexcept {
  Owned result = Owned::steal(PyObject_RichCompare(left, right, op));
  if (!result) return -1;
  // A rich comparison may return any object, and its truth test can fail too, so callers must
  // handle 1, 0 and -1 rather than treat the result as a bool.
  return PyObject_IsTrue(result.get());
}

}  // namespace cost
