// Reaches the method entry points without the interpreter's descriptor check,
// so that the receiver check itself can be exercised.
#include <string_view>

#include "gym/call_path.h"
#include "testing_module.h"

namespace quorvels::testing {
namespace {

// The entry point that the method table of Quorvels lists as `name`.
template <class Function>
Function* entry_named(std::string_view name) {
    for (const PyMethodDef* method = gym::quorvels_methods; method->ml_name != nullptr; ++method) {
        if (method->ml_name == name) return reinterpret_cast<Function*>(reinterpret_cast<void (*)()>(method->ml_meth));
    }
    return nullptr;
}

using FastCall = PyObject*(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

PyObject* call_help_entry(PyObject*, PyObject* receiver) {
    return entry_named<PyObject*(PyObject*, PyObject*)>("help")(receiver, nullptr);
}

// call_step_entry(receiver, *args, **kwargs)
PyObject* call_step_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    if (nargs < 1) {
        PyErr_SetString(PyExc_TypeError, "call_step_entry needs a receiver");
        return nullptr;
    }
    return entry_named<FastCall>("step")(args[0], args + 1, nargs - 1, kwnames);
}

}  // namespace

void add_call_path_functions(MethodTable& table) {
    table.push_back({"call_help_entry", call_help_entry, METH_O, "The help entry point on any receiver."});
    table.push_back({"call_step_entry", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&call_step_entry)),
                     METH_FASTCALL | METH_KEYWORDS, "The step entry point on any receiver."});
}

}  // namespace quorvels::testing
