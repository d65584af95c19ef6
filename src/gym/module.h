// The module quorvels_gym: its one exported symbol, PyInit_quorvels_gym,
// and the body run on a freshly created module object.
#pragma once

#include "python/python_api.h"

#include "gym/python_layer.h"
#include "python/pending_error.h"

namespace quorvels::gym {

// Binds Quorvels on `module` and lists it in __all__. May run Python code
// (attribute access on `module`).
Status module_body(PyObject* module);

}  // namespace quorvels::gym
