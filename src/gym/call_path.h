// The entry points behind the methods of Quorvels.
#pragma once

#include "python/python_api.h"

#include "gym/python_layer.h"

namespace quorvels::gym {

// help(): METH_NOARGS. Returns None, or null with one exception set.
PyObject* help_entry(PyObject* self, PyObject* unused);

// step(player, row, col, dir, grow): METH_FASTCALL | METH_KEYWORDS.
PyObject* step_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace quorvels::gym
