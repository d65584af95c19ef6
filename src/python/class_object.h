// Class objects made by PyType_FromSpec, once per process, and the entries
// of their method tables.
#pragma once

#include "python/python_api.h"

#include <span>

#include "python/pending_error.h"
#include "python/process_slots.h"

namespace quorvels::python {

// A method's entry point as a method table holds it, whatever its calling
// convention (METH_NOARGS, METH_O, METH_FASTCALL | METH_KEYWORDS, ...).
template <class Function>
PyCFunction as_method(Function* function) noexcept {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// A class object made by PyType_FromSpec on first use and kept for the process.
class ClassObject {
public:
    // `type_slots` must live for the process, as must `method_tables`: the
    // tables of the class's methods, each ended by an all-null entry, as the
    // files that define the methods list them. They are joined, in this order,
    // into the Py_tp_methods slot of `type_slots` (which must be there, null)
    // when the class is made.
    constexpr ClassObject(PyType_Spec& type_slots, std::span<PyMethodDef* const> method_tables) noexcept
        : type_slots_(type_slots), method_tables_(method_tables) {}
    ClassObject(const ClassObject&) = delete;
    ClassObject& operator=(const ClassObject&) = delete;

    // The class once it exists (borrowed, lives for the process); null before.
    PyObject* existing() const noexcept { return cell_.get(); }

    // The class, made now if it does not exist yet, or the failure of
    // PyType_FromSpec, which leaves it unmade so that the next use tries again.
    // May run Python code.
    Outcome<PyObject*> get() {
        if (PyObject* made = cell_.get()) return made;
        return make();
    }

private:
    Outcome<PyObject*> make();

    PyType_Spec& type_slots_;
    std::span<PyMethodDef* const> method_tables_;
    OnceCell cell_;
};

}  // namespace quorvels::python
