// Reading host containers without host code: when a container is an exact
// list or tuple (or an exact dict with exact-int keys only) and the item an
// exact int, the value can be read in C with no side effect and no possible
// error, so arithmetic on it can be done natively with the very result the
// host's int arithmetic gives.  Each reader returns false, with no
// exception set, whenever that is not the case; the caller then takes the
// general path, which produces the host's own results and errors.
#pragma once

#include <cstdint>

#include "cost_arithmetic/native_numbers.h"
#include "host/python.h"

namespace cost {

// The value of an exact int that fits a long long.
bool plain_int64(PyObject* obj, long long* out) noexcept;

// The value of an exact int within the 32-bit range.
bool plain_int32(PyObject* obj, std::int64_t* out) noexcept;

// seq[index] (negative indices from the end) of an exact list or tuple, as a
// plain int within the 32-bit range.
bool plain_item(PyObject* seq, std::int64_t index, std::int64_t* out) noexcept;

// table[n] of an exact list or tuple, or of an exact dict whose keys are
// all exact ints (so that looking one up runs no __eq__); borrowed.
PyObject* plain_table_entry(PyObject* table, long n) noexcept;

// table[1][index] and table[2][index]: `table` an exact list or tuple, or an
// exact dict whose keys are all exact ints (so that looking one up runs no
// __eq__).
bool plain_table_items(PyObject* table, std::int64_t index, std::int64_t* first,
                       std::int64_t* second) noexcept;

}  // namespace cost
