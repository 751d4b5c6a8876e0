// The one place that includes the CPython headers, with the checks that keep
// float results identical whatever the compiler flags.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <frameobject.h>

#include <cfloat>

static_assert(FLT_EVAL_METHOD == 0,
              "single and double steps must be evaluated in their own precision");
#if defined(__FAST_MATH__)
#error "build without fast-math: it changes float results and the process's FPU mode"
#endif
