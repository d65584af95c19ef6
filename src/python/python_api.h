// The project's only way into the C API: every translation unit that uses it
// includes this header instead of Python.h.
//
// Every call of the module assumes that the interpreter lock serialises it
// with every other call (instance borrow flags, the process-wide slots, the
// standard-output writer). A free-threaded interpreter breaks that assumption
// silently, so building against one stops here. pyconfig.h alone says which
// kind of interpreter the headers belong to; reading it before the rest of
// Python.h keeps this explanation the first diagnostic.
#pragma once

#include <pyconfig.h>

#if defined(Py_GIL_DISABLED)
// The reason stays one diagnostic line.
// clang-format off
#error "quorvels_gym needs a CPython with the global interpreter lock: the module relies on it to serialise every call, and a free-threaded build (Py_GIL_DISABLED) has none. Build with a standard CPython 3.12 or later."
// clang-format on
#else
#include <Python.h>
#endif
