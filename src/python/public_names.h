// The public names of a module being made: each one listed in the module's
// __all__ and bound on it, in the order they are added.
#pragma once

#include "python/python_api.h"

#include "python/pending_error.h"

namespace quorvels::python {

// Lists `name` in target's __all__, a list (or a list subclass) made empty and
// set when `target` has none, then binds `value` (borrowed) as `name` on
// `target`. TypeError "'<qualname>' object cannot be converted to 'PyList'"
// when __all__ is no list; any other failure to read it or to bind comes back
// as it is. Panics "Python API call failed" when the name's str or the list
// cannot be made, and "could not append __name__ to __all__: <repr of the
// error>" when the name cannot be listed. May run Python code.
Status add_public_name(PyObject* target, const char* name, PyObject* value);

}  // namespace quorvels::python
