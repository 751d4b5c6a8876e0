// The one place that includes the CPython headers.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <frameobject.h>

#if PY_VERSION_HEX >= 0x030D0000
// Whether this thread runs the signal handlers (the main thread of the main
// interpreter): out of the public headers from 3.13 on, still exported.
extern "C" PyAPI_FUNC(int) _PyOS_IsMainThread(void);
#endif

#include "cost_arithmetic/native_numbers.h"
