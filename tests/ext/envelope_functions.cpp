// Hooks into the call envelope, the failure values and the module body.
#include <new>
#include <stdexcept>
#include <string>

#include "game/console/panic.h"
#include "gym/module.h"
#include "gym/quorvels_class.h"
#include "python/envelope.h"
#include "python/pending_error.h"
#include "testing_module.h"

namespace quorvels::testing {
namespace {

using python::call_envelope;
using python::Outcome;
using python::PendingError;
using python::PyRef;

// Hands out a new reference, which the caller owns, as a method's return value must be.
PyObject* none_result() { return Py_NewRef(Py_None); }

PyObject* panic_with(PyObject*, PyObject* message) {
    // The text is made inside the lambda, so an exception thrown while object_text() runs would go
    // through the envelope as well.
    return call_envelope([&]() -> Outcome<PyRef> { game::panic(python::object_text(message)); });
}

PyObject* throw_foreign(PyObject*, PyObject* kind_object) {
    std::string kind = python::object_text(kind_object);
    return call_envelope([&]() -> Outcome<PyRef> {
        // The three throws differ in what a handler can learn: bad_alloc and runtime_error derive
        // from std::exception, the second with a text of its own, while the int has no such base
        // and is caught only by its own type or by a catch-all.
        if (kind == "bad_alloc") throw std::bad_alloc();
        if (kind == "runtime_error") throw std::runtime_error("a runtime_error escaped");
        throw 42;
    });
}

// Raises a prepared failure whose composed message is the given bytes.
PyObject* raise_prepared(PyObject*, PyObject* args) {
    PyObject* exception_class = nullptr;
    const char* bytes = nullptr;
    Py_ssize_t size = 0;
    if (!PyArg_ParseTuple(args, "Oy#", &exception_class, &bytes, &size)) return nullptr;
    // Building the string from pointer and size keeps NUL bytes and bytes that are not valid
    // UTF-8, so such messages reach PendingError unchanged.
    std::string message(bytes, static_cast<std::size_t>(size));
    return call_envelope(
        [&]() -> Outcome<PyRef> { return PendingError::composed(exception_class, std::move(message)); });
}

PyObject* fetch_with_nothing_set(PyObject*, PyObject*) {
    // Nothing in the lambda touches Python before fetch(), so it meets an interpreter with no
    // exception set by this call.
    return call_envelope([]() -> Outcome<PyRef> { return PendingError::fetch(); });
}

// Calls `callable`; a failure of it goes through PendingError::fetch.
PyObject* call_and_fetch(PyObject*, PyObject* callable) {
    return call_envelope([&]() -> Outcome<PyRef> {
        // The call returns a new reference, which steal() takes over. A null result means that the
        // callable raised, and fetch() must then run before other Python calls can disturb the
        // pending exception.
        PyRef result = PyRef::steal(PyObject_CallNoArgs(callable));
        if (!result) return PendingError::fetch();
        return result;
    });
}

PyObject* object_text(PyObject*, PyObject* object) {
    // The result goes out as bytes rather than str, so a test sees exactly what object_text()
    // produced, without a decoding step that could fail or alter it.
    std::string text = python::object_text(object);
    return PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyObject* conversion_error(PyObject*, PyObject* args) {
    PyObject* object = nullptr;
    const char* target = nullptr;
    // Both results are borrowed from the argument tuple, which outlives the envelope call. The "s"
    // format refuses a str with an embedded NUL, so target is a complete C string.
    if (!PyArg_ParseTuple(args, "Os", &object, &target)) return nullptr;
    return call_envelope([&]() -> Outcome<PyRef> { return python::conversion_error(object, target); });
}

PyObject* run_module_body(PyObject*, PyObject* module) {
    return call_envelope([&]() -> Outcome<PyRef> {
        python::Status status = gym::module_body(module);
        // take_error() is called only after ok() has said no. On success the body has no value to
        // give, so None stands in for it.
        if (!status.ok()) return status.take_error();
        return PyRef::new_ref(Py_None);
    });
}

// Frees an instance of this extension's own Quorvels class while its type has
// no free slot; the memory is deliberately not returned.
PyObject* dealloc_without_free(PyObject*, PyObject*) {
    Outcome<PyObject*> class_object = gym::get_class_object();
    if (!class_object.ok()) {
        // This function runs outside the envelope, so it has to turn the stored failure into a
        // Python exception itself before it returns null.
        python::raise_pending(class_object.take_error());
        return nullptr;
    }
    auto* type = reinterpret_cast<PyTypeObject*>(class_object.value());
    PyObject* instance = PyObject_CallNoArgs(class_object.value());
    if (instance == nullptr) return nullptr;
    freefunc saved = type->tp_free;
    // The slot is emptied only after the instance exists and is restored right after the DECREF,
    // so that the deallocator meets a null tp_free while later instances of the class find the
    // real one. An early return between these lines would leave the class unable to free anything.
    type->tp_free = nullptr;
    Py_INCREF(type);  // the failed deallocation does not give the type reference back
    Py_DECREF(instance);
    type->tp_free = saved;
    return none_result();
}

}  // namespace

void add_envelope_functions(MethodTable& table) {
    table.push_back({"panic", panic_with, METH_O, "Panics inside the call envelope with str(message)."});
    table.push_back({"throw_foreign", throw_foreign, METH_O,
                     "Throws a non-panic C++ exception ('bad_alloc', 'runtime_error', other: an int)."});
    table.push_back({"raise_prepared", raise_prepared, METH_VARARGS,
                     "Raises a prepared failure of the class with the message bytes."});
    table.push_back(
        {"fetch_with_nothing_set", fetch_with_nothing_set, METH_NOARGS, "Fetches an exception when none is set."});
    table.push_back({"call_and_fetch", call_and_fetch, METH_O, "Calls; a failure is fetched by the module."});
    table.push_back({"object_text", object_text, METH_O, "object_text() as UTF-8 bytes."});
    table.push_back({"conversion_error", conversion_error, METH_VARARGS, "Raises conversion_error(obj, target)."});
    table.push_back({"run_module_body", run_module_body, METH_O, "Runs the module body on any object."});
    table.push_back({"dealloc_without_free", dealloc_without_free, METH_NOARGS,
                     "Deallocates an instance whose type lacks tp_free."});
}

}  // namespace quorvels::testing
