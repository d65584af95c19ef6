// The body run on a freshly created module object: binds Quorvels and lists
// it in __all__.
#pragma once

#include "lib/python_api.h"

#include "lib/outcome.h"

namespace quorvels::lib {

// May run Python code (attribute access on `module`).
Status module_body(PyObject* module);

}  // namespace quorvels::lib
