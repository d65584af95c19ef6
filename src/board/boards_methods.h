// The entry points of the Boards methods that the type's method table lists.
#pragma once

#include "python/python_api.h"

namespace quorvels::board {

PyObject* step_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* legal_moves_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* observe_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* counts_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* can_change_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* render_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* copy_entry(PyObject* self, PyObject* unused);
PyObject* deepcopy_entry(PyObject* self, PyObject* memo);
PyObject* reduce_entry(PyObject* self, PyObject* unused);
PyObject* reduce_ex_entry(PyObject* self, PyObject* protocol);
PyObject* legal_actions_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* step_actions_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* sample_actions_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* random_step_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* reseed_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* setstate_entry(PyObject* self, PyObject* state);

}  // namespace quorvels::board
