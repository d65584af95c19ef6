/*
 * Gives a module a public name in two steps: the name is appended to the target's __all__ list,
 * which is fetched or made on the way, and then the value is bound under it. Listing comes first,
 * so a name that cannot be listed is not bound.
 */
#include "python/public_names.h"

#include <string>
#include <utility>

#include "game/console/panic.h"
#include "python/process_state.h"
#include "python/py_ref.h"

namespace quorvels::python {
namespace {

PyObject* all_name_str() {
    PyObject* name = process_state::all_name.get();
    if (name == nullptr) panic_on_api_failure();
    return name;
}

// The __all__ list of `target` (new reference), made empty and set when it has none.
Outcome<PyRef> all_list_of(PyObject* target) {
    PyRef existing = PyRef::steal(PyObject_GetAttr(target, all_name_str()));
    if (existing) {
        if (PyList_Check(existing.get())) return existing;
        return conversion_error(existing.get(), "PyList");
    }
    // Only an AttributeError means that there is no list yet; whatever else the lookup raised goes
    // back to the caller unchanged.
    PyRef exception = PendingError::fetch().materialise();
    if (!PyErr_GivenExceptionMatches(exception.get(), PyExc_AttributeError)) {
        return PendingError::raised(std::move(exception));
    }
    PyRef created = PyRef::steal(PyList_New(0));
    if (!created) panic_on_api_failure();
    // The handle keeps its own reference, so the caller appends to the very list object that was
    // set.
    if (PyObject_SetAttr(target, all_name_str(), created.get()) < 0) return PendingError::fetch();
    return created;
}

}  // namespace

Status add_public_name(PyObject* target, const char* name, PyObject* value) {
    PyRef name_str = PyRef::steal(PyUnicode_FromString(name));
    if (!name_str) panic_on_api_failure();
    Outcome<PyRef> all = all_list_of(target);
    if (!all.ok()) return all.take_error();
    if (PyList_Append(all.value().get(), name_str.get()) < 0) {
        PyRef cause = PendingError::fetch().materialise();
        PyRef shown = PyRef::steal(cause ? PyObject_Repr(cause.get()) : nullptr);
        // A repr that fails must not leave its own exception pending; the panic message then ends
        // after the colon.
        if (!shown) PyErr_Clear();
        game::panic("could not append __name__ to __all__: " + (shown ? string_text(shown.get()) : std::string()));
    }
    if (PyObject_SetAttr(target, name_str.get(), value) < 0) return PendingError::fetch();
    return Success{};
}

}  // namespace quorvels::python
