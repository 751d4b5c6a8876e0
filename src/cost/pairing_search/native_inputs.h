// Copying a search's inputs into a SearchProblem, when they have the plain
// shapes a host builds: exact lists, tuples and dicts of exact ints and
// strs, exact integer ndarrays.  Such objects are read in place without
// running any host code, and what the native search computes from them is
// what the host's own operations would give.
#pragma once

#include "host/python.h"
#include "native_search/buffer.h"
#include "native_search/search_problem.h"
#include "pairing_search/pairing_search.h"

namespace cost {

// The int object each node's key holds as its item 1: the search makes a
// node's key from the position its positions list gives, that very object.
class PositionObjects {
 public:
  PositionObjects() noexcept = default;
  PositionObjects(const PositionObjects&) = delete;
  PositionObjects& operator=(const PositionObjects&) = delete;
  ~PositionObjects() {
    for (std::size_t n = 0; n < objects_.size(); ++n) Py_DECREF(objects_[n]);
  }

  bool add(PyObject* position) noexcept {
    if (!objects_.push_back(position)) return false;
    Py_INCREF(position);
    return true;
  }
  PyObject* operator[](std::int32_t node) const noexcept { return objects_[node]; }

 private:
  native_search::Buffer<PyObject*> objects_;
};

// Fills `problem` (and `positions`, one per node) from the inputs, for a
// search priced by fct_cout or by the basic cost.  False, with no exception
// set, when an input is not in a plain shape, a value is beyond what the
// native search reproduces, or an item the search is bound to read is
// missing (the search on host objects then raises its own error there);
// also when memory runs out.
bool read_search_problem(const SearchArgs& args, bool priced_by_fct_cout,
                         native_search::SearchProblem* problem,
                         PositionObjects* positions) noexcept;

}  // namespace cost
