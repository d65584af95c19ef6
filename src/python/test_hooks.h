// Internals that a module lets the private test extension (tests/ext) read:
// a pointer per hook, kept in a capsule in the interpreter's state dict,
// which Python code cannot reach.
#pragma once

#include "python/python_api.h"

#include "python/pending_error.h"

namespace quorvels::python {

// Publishes `pointer` as the hook `name` ("module.what"; a string literal,
// which the capsule keeps). May run Python code (the dict's key comparison).
Status publish_test_hook(const char* name, void* pointer);

// The pointer published as `name`; LookupError when none is.
Outcome<void*> find_test_hook(const char* name);

}  // namespace quorvels::python
