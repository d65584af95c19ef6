/*
 * Gets the class object, lists its name in __all__ and then binds it on the module under that
 * name. Failures of the class, of attribute access or of an unsuitable __all__ go back to the
 * caller as a Status; failing to make a small helper object or to append the name panics instead.
 */
#include "lib/module_body.h"

#include "game/console/panic.h"
#include "lib/once_cell.h"
#include "lib/quorvels_object.h"

namespace quorvels::lib {
namespace {

constinit OnceCell all_name_cell;

// The interned "__all__", kept for the process.
PyObject* all_name() {
    if (PyObject* existing = all_name_cell.get()) return existing;
    PyObject* created = PyUnicode_InternFromString("__all__");
    if (created == nullptr) panic_on_api_failure();
    return all_name_cell.fill(created);
}

// The module's __all__ list (new reference), creating an empty one if the
// module has none.
Outcome<PyRef> module_all_list(PyObject* module) {
    PyRef existing = PyRef::steal(PyObject_GetAttr(module, all_name()));
    if (existing) {
        // An __all__ of another type, such as a tuple, is a conversion error and is not replaced.
        if (PyList_Check(existing.get())) return existing;
        return conversion_error(existing.get(), "PyList");
    }
    PendingError failure = PendingError::fetch();
    PyRef exception = std::move(failure).materialise();
    // Only AttributeError means that the list is missing; any other exception from the lookup is
    // passed on.
    if (!PyErr_GivenExceptionMatches(exception.get(), PyExc_AttributeError)) {
        return PendingError::raised(std::move(exception));
    }
    PyRef created = PyRef::steal(PyList_New(0));
    if (!created) panic_on_api_failure();
    // Stored on the module before it is returned, so the caller's append changes the list that the
    // module holds.
    if (PyObject_SetAttr(module, all_name(), created.get()) < 0) return PendingError::fetch();
    return created;
}

}  // namespace

Status module_body(PyObject* module) {
    Outcome<PyObject*> class_object = get_class_object();
    if (!class_object.ok()) return class_object.take_error();
    PyRef name = PyRef::steal(PyUnicode_FromString(kClassName));
    if (!name) panic_on_api_failure();
    Outcome<PyRef> all = module_all_list(module);
    if (!all.ok()) return all.take_error();
    if (PyList_Append(all.value().get(), name.get()) < 0) {
        PyRef cause = PendingError::fetch().materialise();
        PyRef shown = PyRef::steal(cause ? PyObject_Repr(cause.get()) : nullptr);
        // The repr can fail too; its error is cleared and the panic message then ends after the
        // colon.
        if (!shown) PyErr_Clear();
        game::panic("could not append __name__ to __all__: " + (shown ? string_text(shown.get()) : std::string()));
    }
    if (PyObject_SetAttr(module, name.get(), class_object.value()) < 0) return PendingError::fetch();
    return Success{};
}

}  // namespace quorvels::lib
