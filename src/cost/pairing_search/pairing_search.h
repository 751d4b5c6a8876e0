// Best-first (A*) search of the tree of pairings between equal blocks of two
// texts.
#pragma once

#include "host/python.h"

namespace cost {

// The fifteen arguments as the caller passed them (or their defaults),
// borrowed for the duration of the call.
struct SearchArgs {
  PyObject* L1Static;
  PyObject* L2Static;
  PyObject* diffSym;
  PyObject* dicoPos;
  PyObject* coutFixe;
  PyObject* dicoMinMax1;
  PyObject* dicoMinMax2;
  PyObject* lSuppression;
  PyObject* lInsertion;
  PyObject* arrayRepetT1;
  PyObject* arrayRepetT2;
  PyObject* MO;
  PyObject* l_texte1;
  PyObject* l_texte2;
  PyObject* coeff;
};

// Returns (best goal node or None, closedSet), or null with the exception set
// and this function's traceback entry added.
PyObject* deplacements_pond_Astar_impl(const SearchArgs& args) noexcept;

}  // namespace cost
