// The one place that includes the CPython headers.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <frameobject.h>

#include "cost_arithmetic/native_numbers.h"
