// Owning handle for a CPython object reference.
//
// Every object the module creates or keeps across a call into host code is
// held by one of these, so that early returns on failure release it without a
// hand-written decref on each path.  Borrowing and stealing are spelled out at
// construction.
#pragma once

#include "host/python.h"

namespace cost {

class Owned {
 public:
  Owned() noexcept = default;
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~Owned() { Py_XDECREF(ptr_); }

  // Adopts a new reference (which may be null after a failed C-API call).
  static Owned steal(PyObject* ptr) noexcept { return Owned(ptr); }
  // Takes a reference of its own to a borrowed pointer.
  static Owned borrow(PyObject* ptr) noexcept {
    Py_XINCREF(ptr);
    return Owned(ptr);
  }

  PyObject* get() const noexcept { return ptr_; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }

  // Hands the reference back to the caller, leaving this handle empty.
  PyObject* release() noexcept {
    PyObject* ptr = ptr_;
    ptr_ = nullptr;
    return ptr;
  }

  // Replaces the held reference by a stolen one.  The old object is released
  // only after the new one is in place: its destructor may run host code.
  void reset(PyObject* stolen = nullptr) noexcept {
    PyObject* old = ptr_;
    ptr_ = stolen;
    Py_XDECREF(old);
  }

 private:
  explicit Owned(PyObject* ptr) noexcept : ptr_(ptr) {}
  PyObject* ptr_ = nullptr;
};

}  // namespace cost
