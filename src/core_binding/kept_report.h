// A comparison the core made, kept for the native views: _blockalign_core's
// compare(..., keep=True) hands it over as a capsule, which every view of
// report_binding.cpp takes in place of a Python alignment.
#pragma once

#include "core/comparison.h"
#include "host/python.h"

namespace blockalign::binding {

inline constexpr const char* kKeptComparison = "blockalign.core.comparison";

// The capsule that owns `comparison` (moved in), or null with an exception set.
PyObject* kept_comparison(Comparison&& comparison);

}  // namespace blockalign::binding
