#include "host/step_faults.h"

namespace cost {

bool step_succeeded(const Step& step) noexcept {
  switch (step.fault) {
    case StepFault::none:
      return true;
    case StepFault::overflow:
      // Wrapping would be undefined behaviour and a silently wrong cost.
      PyErr_Format(PyExc_OverflowError, "%s leaves the 32-bit integer range", step.operation);
      return false;
    case StepFault::zero_division:
      PyErr_SetString(PyExc_ZeroDivisionError, "float division");
      return false;
  }
  return false;
}

}  // namespace cost
