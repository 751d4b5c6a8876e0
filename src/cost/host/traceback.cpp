#include "host/traceback.h"

#include "host/owned.h"
#include "host/saved_exception.h"
#include "host/module_state.h"

namespace cost {


void add_traceback_entry(const char* function_name, int line) noexcept {
  if (!PyErr_Occurred()) return;
  PyObject* globals = state().namespace_;
  if (!globals) return;
  Owned frame;
  {
    SavedException saved;
    // The entry's line is the code object's first line: a fresh frame has
    // executed nothing, and every version reports that line for it.
    PyCodeObject* code = PyCode_NewEmpty("cost", function_name, line);
    if (code) {
      frame = Owned::steal(reinterpret_cast<PyObject*>(
          PyFrame_New(PyThreadState_Get(), code, globals, nullptr)));
      Py_DECREF(code);
    }
  }
  if (frame) PyTraceBack_Here(reinterpret_cast<PyFrameObject*>(frame.get()));
}

}  // namespace cost
