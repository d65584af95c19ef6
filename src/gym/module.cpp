#include "gym/module.h"


#include "game/console/panic.h"
#include "gym/quorvels_class.h"
#include "python/envelope.h"
#include "python/process_slots.h"
#include "python/single_phase_module.h"

namespace quorvels::gym {
namespace {

constexpr std::string_view kSubinterpreterRefusal =
    "quorvels_gym does not support subinterpreters; see the section \"Subinterpreters\" in the "
    "quorvels_gym README";

PyModuleDef module_definition = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "quorvels_gym",
    .m_doc = "A Python module implemented in C++.",
    .m_size = 0,
    .m_methods = nullptr,
    .m_slots = nullptr,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

constinit SinglePhaseModule gym_module(module_definition, kSubinterpreterRefusal, module_body);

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
        if (PyList_Check(existing.get())) return existing;
        return conversion_error(existing.get(), "PyList");
    }
    PendingError failure = PendingError::fetch();
    PyRef exception = std::move(failure).materialise();
    if (!PyErr_GivenExceptionMatches(exception.get(), PyExc_AttributeError)) {
        return PendingError::raised(std::move(exception));
    }
    PyRef created = PyRef::steal(PyList_New(0));
    if (!created) panic_on_api_failure();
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
        if (!shown) PyErr_Clear();
        game::panic("could not append __name__ to __all__: " + (shown ? string_text(shown.get()) : std::string()));
    }
    if (PyObject_SetAttr(module, name.get(), class_object.value()) < 0) return PendingError::fetch();
    return Success{};
}

}  // namespace quorvels::gym

PyMODINIT_FUNC PyInit_quorvels_gym();

PyMODINIT_FUNC PyInit_quorvels_gym() {
    return quorvels::python::call_envelope([] { return quorvels::gym::gym_module.get_or_create(); });
}
