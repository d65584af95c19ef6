#include "gym/quorvels_class.h"

#include <cstddef>
#include <string>

#include "game/console/panic.h"
#include "gym/call_path.h"
#include "gym/signatures.h"
#include "python/class_object.h"
#include "python/envelope.h"
#include "python/method.h"
#include "python/object_use.h"
#include "python/process_slots.h"

namespace quorvels::gym {
namespace {

static_assert(offsetof(QuorvelsObject, record) == sizeof(PyObject));
static_assert(sizeof(void*) != 8 || sizeof(QuorvelsObject) == 96, "the instance record is 96 bytes on 64-bit");

Outcome<PyRef> new_body(PyTypeObject* type, const python::Arguments<kNew>& /*none*/);
void quorvels_dealloc(PyObject* self);

// The class doc is the constructor's text signature, "Quorvels()\n--\n\n"
// (which inspect shows), and an empty docstring.
PyType_Slot class_slots[] = {
    {Py_tp_doc, const_cast<char*>(python::class_doc<kNew>)},
    {Py_tp_new, reinterpret_cast<void*>(&python::new_entry<kNew, new_body>)},
    {Py_tp_methods, nullptr},  // quorvels_methods, when the class is made
    {Py_tp_base, &PyBaseObject_Type},
    {Py_tp_dealloc, reinterpret_cast<void*>(&quorvels_dealloc)},
    {0, nullptr},
};

PyType_Spec class_spec = {
    .name = "builtins.Quorvels",
    .basicsize = static_cast<int>(sizeof(QuorvelsObject)),
    .itemsize = 0,
    .flags = 0,
    .slots = class_slots,
};

// A fresh instance of `type` in its starting state (new reference).
Outcome<PyRef> allocate_instance(PyTypeObject* type) {
    allocfunc alloc = type->tp_alloc;  // the field itself: this runs for every construction
    if (alloc == nullptr) alloc = PyType_GenericAlloc;
    PyObject* object = alloc(type, 0);
    if (object == nullptr) return PendingError::fetch();
    auto* instance = reinterpret_cast<QuorvelsObject*>(object);
    game::reset(instance->record);
    python::ObjectUse<QuorvelsObject>::reset(instance);
    return PyRef::steal(object);
}

// Binding has refused any argument: the constructor takes none.
Outcome<PyRef> new_body(PyTypeObject* type, const python::Arguments<kNew>& /*none*/) { return allocate_instance(type); }

void quorvels_dealloc(PyObject* self) {
    call_envelope_unraisable([&]() -> Status {
        PyTypeObject* type = Py_TYPE(self);
        // The field itself, not PyType_GetSlot: this runs for every instance that goes.
        freefunc free_slot = type->tp_free;
        if (free_slot == nullptr) game::panic("PyBaseObject_Type should have tp_free");
        free_slot(self);
        Py_DECREF(type);
        return Success{};
    });
}

PyMethodDef* const method_tables[] = {quorvels_methods};

}  // namespace

constinit python::ClassObject quorvels_class(class_spec, method_tables);

Outcome<PyObject*> get_class_object() {
    Outcome<PyObject*> made = quorvels_class.get();
    if (!made.ok()) {
        PyRef cause = made.take_error().materialise();
        PyRef error = PendingError::fixed(PyExc_RuntimeError, "An error occurred while initializing class Quorvels")
                          .materialise();
        if (error && cause && PyObject_TypeCheck(error.get(), reinterpret_cast<PyTypeObject*>(PyExc_RuntimeError))) {
            PyException_SetCause(error.get(), cause.release());
        }
        return PendingError::raised(std::move(error));
    }
    return made;
}

PyObject* require_class_object_slow() {
    Outcome<PyObject*> class_object = get_class_object();
    if (class_object.ok()) return class_object.value();
    raise_pending(class_object.take_error());
    PyErr_PrintEx(0);
    game::panic(std::string("failed to create type object for ") + kClassName);
}

}  // namespace quorvels::gym
