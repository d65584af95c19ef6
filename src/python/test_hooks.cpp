/*
 * Passes raw pointers between extension modules through the interpreter's state dict. Publishing
 * wraps the pointer in a capsule and files it under the hook's name; finding looks the name up and
 * unwraps the capsule. The name serves as both dict key and capsule name.
 */
#include "python/test_hooks.h"

#include <string>

#include "python/py_ref.h"

namespace quorvels::python {
namespace {

Outcome<PyObject*> state_dict() {
    PyObject* dict = PyInterpreterState_GetDict(PyInterpreterState_Get());
    if (dict == nullptr) return PendingError::fetch();
    return dict;
}

}  // namespace

Status publish_test_hook(const char* name, void* pointer) {
    Outcome<PyObject*> dict = state_dict();
    if (!dict.ok()) return dict.take_error();
    // With no destructor the capsule never frees the pointer, so what it points to must outlive
    // the hook.
    PyRef capsule = PyRef::steal(PyCapsule_New(pointer, name, nullptr));
    if (!capsule || PyDict_SetItemString(dict.value(), name, capsule.get()) < 0) return PendingError::fetch();
    return Success{};
}

Outcome<void*> find_test_hook(const char* name) {
    Outcome<PyObject*> dict = state_dict();
    if (!dict.ok()) return dict.take_error();
    PyRef key = PyRef::steal(PyUnicode_FromString(name));
    if (!key) return PendingError::fetch();
    PyObject* capsule = PyDict_GetItemWithError(dict.value(), key.get());  // borrowed
    if (capsule == nullptr) {
        // Null stands for a missing key as well as a failed lookup; only the failed lookup sets an
        // exception.
        if (PyErr_Occurred() != nullptr) return PendingError::fetch();
        return PendingError::composed(PyExc_LookupError, std::string("no test hook ") + name + " is published");
    }
    void* pointer = PyCapsule_GetPointer(capsule, name);
    if (pointer == nullptr) return PendingError::fetch();
    return pointer;
}

}  // namespace quorvels::python
