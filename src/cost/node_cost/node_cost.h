// Cost of one step of the pairing tree, from the parent pairing (k, l) to
// the child pairing (i, j): the child's cumulative record and its cost.
#pragma once

#include <cstdint>

#include "host/python.h"

namespace cost {

// The bound and converted arguments.  Objects are borrowed from the caller
// for the duration of the call.
struct NodeCostArgs {
  std::int32_t k, l, i, j;
  PyObject* diffSym;
  PyObject* coutFixeRepeteT1;
  PyObject* coutFixeNonRepeteT1;
  PyObject* coutFixeRepeteT2;
  PyObject* coutFixeNonRepeteT2;
  PyObject* bestValue;
  PyObject* dicoMinMax1;
  PyObject* dicoMinMax2;
  PyObject* lSuppression;  // accepted, never read
  PyObject* lInsertion;    // accepted, never read
  PyObject* arrayRepetT1;
  PyObject* arrayRepetT2;
  float coeffX, coeffY, coeffZ;
  std::int32_t l_texte1, l_texte2;
};

// Returns the child's (cost, (k, l), record), or null with the exception set
// and this function's traceback entry added.
PyObject* fct_cout_impl(const NodeCostArgs& args) noexcept;

}  // namespace cost
