// The exceptions by which fct_cout's body reports a native step that failed.
#pragma once

#include "cost_arithmetic/node_steps.h"
#include "host/python.h"

namespace cost {

// Sets OverflowError ("... leaves the 32-bit integer range", naming the
// operation) or ZeroDivisionError "float division" for a failed step, and
// returns false; returns true, with nothing set, for a step that succeeded.
bool step_succeeded(const Step& step) noexcept;

}  // namespace cost
