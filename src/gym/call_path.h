// The methods of Quorvels, help() and step(), as the class's method table
// lists them; each entry is derived from its declaration (gym/signatures.h).
#pragma once

#include "python/python_api.h"

#include "gym/python_layer.h"

namespace quorvels::gym {

// help (METH_NOARGS) and step (METH_FASTCALL | METH_KEYWORDS), then the end.
extern PyMethodDef quorvels_methods[];

}  // namespace quorvels::gym
