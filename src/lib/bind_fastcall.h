// Binding the arguments of a vector call to the parameters of a callable.
#pragma once

#include "lib/python_api.h"

#include <span>

#include "lib/call_signature.h"
#include "lib/outcome.h"

namespace quorvels::lib {

// Fills `slots` (signature.slot_count() of them) with borrowed references to
// the arguments, null for a parameter not given, or fails with the binding
// TypeError. Allocates nothing on success; runs Python code only for the
// str() of an unexpected keyword's name in the failure message.
Status bind_fastcall(const CallSignature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                     std::span<PyObject*> slots);

}  // namespace quorvels::lib
