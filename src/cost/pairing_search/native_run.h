// The whole search run natively, when the caller cannot tell the
// difference: its inputs have the plain shapes a host builds, the module's
// names are what the module bound, and the debug messages can have no
// effect.  The run works on a native copy of the inputs with the GIL
// released, and builds the closed set at the end.  Where it meets anything
// it cannot reproduce exactly it leaves no trace, and the search on host
// objects runs instead, from where the native run began.
#pragma once

#include "host/owned.h"
#include "host/python.h"
#include "pairing_search/pairing_search.h"

namespace cost {

enum class NativeRun {
  not_taken,    // nothing was changed: run the search on host objects
  done,         // `closed_set` filled, `best` set
  interrupted,  // a signal handler raised; the exception is set
};

// Runs the search natively if it can, once the three start messages are
// logged and the root's value made.  `closed_set` is the search's closed
// set, still empty.
NativeRun run_natively(const SearchArgs& args, bool priced_by_fct_cout, PyObject* closed_set,
                       Owned* best) noexcept;

}  // namespace cost
