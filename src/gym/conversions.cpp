#include "gym/conversions.h"

#include <climits>
#include <string>

#include "python/process_slots.h"
#include "python/py_ref.h"

namespace quorvels::gym {
namespace {

static_assert(sizeof(long) * CHAR_BIT == 64, "PyLong_AsLong must cover the signed 64-bit range");

constexpr std::string_view kInt8OutOfRange = "out of range integral type conversion attempted";

constinit const InternedName module_attribute_name("__module__");

bool is_str_equal_to(PyObject* object, const char* ascii) noexcept {
    return PyUnicode_Check(object) && PyUnicode_CompareWithASCIIString(object, ascii) == 0;
}

// numpy's boolean scalar type, recognised by its module and name so that numpy
// need not be imported. Failures while reading them mean "not numpy's".
bool is_numpy_bool_type(PyTypeObject* type) {
    PyObject* attribute = module_attribute_name.get();
    if (attribute == nullptr) {
        PyErr_Clear();
        return false;
    }
    PyRef module = PyRef::steal(PyObject_GetAttr(reinterpret_cast<PyObject*>(type), attribute));
    if (!module) {
        PyErr_Clear();
        return false;
    }
    if (!is_str_equal_to(module.get(), "numpy")) return false;
    PyRef name = PyRef::steal(PyType_GetName(type));
    if (!name) {
        PyErr_Clear();
        return false;
    }
    return is_str_equal_to(name.get(), "bool_") || is_str_equal_to(name.get(), "bool");
}

Outcome<bool> numpy_bool_value(PyObject* object) {
    PyTypeObject* type = Py_TYPE(object);
    PyNumberMethods* number = type->tp_as_number;
    if (number == nullptr || number->nb_bool == nullptr) {
        std::string message = "object of type '";
        message += object_text(reinterpret_cast<PyObject*>(type));
        message += "' does not define a '__bool__' conversion";
        return PendingError::composed(PyExc_TypeError, std::move(message));
    }
    switch (number->nb_bool(object)) {
        case 0: return false;
        case 1: return true;
        default: return PendingError::fetch();
    }
}

// An int (or an object with __index__) in -128..127; OverflowError outside it.
// May run Python code (__index__).
Outcome<std::int8_t> to_int8(PyObject* object) {
    long value = 0;
    if (!read_compact_int(object, value)) {
        value = PyLong_AsLong(object);
        if (value == -1 && PyErr_Occurred() != nullptr) return PendingError::fetch();
    }
    if (value < INT8_MIN || value > INT8_MAX) return PendingError::fixed(PyExc_OverflowError, kInt8OutOfRange);
    return static_cast<std::int8_t>(value);
}

// A bool (or subclass) or a numpy boolean; nothing else, no general truth
// test. May run Python code (the numpy boolean's nb_bool, its type's
// __module__).
Outcome<bool> to_bool(PyObject* object) {
    if (PyObject_TypeCheck(object, &PyBool_Type)) return object == Py_True;
    // Held across the attribute reads, which may run Python code.
    PyRef type = PyRef::new_ref(reinterpret_cast<PyObject*>(Py_TYPE(object)));
    if (is_numpy_bool_type(reinterpret_cast<PyTypeObject*>(type.get()))) return numpy_bool_value(object);
    return conversion_error(object, "PyBool");
}

}  // namespace

Outcome<StepArguments> convert_step_arguments_general(std::span<PyObject* const, kStepArity> slots) {
    std::int8_t integers[kStepArity - 1];
    for (std::size_t i = 0; i < kStepArity - 1; ++i) {
        Outcome<std::int8_t> converted = to_int8(slots[i]);
        if (!converted.ok()) return argument_error(kStep.parameters[i].name, converted.take_error());
        integers[i] = converted.value();
    }
    Outcome<bool> grow = to_bool(slots[kStepArity - 1]);
    if (!grow.ok()) return argument_error(kStep.parameters[kStepArity - 1].name, grow.take_error());
    return StepArguments{integers[0], integers[1], integers[2], integers[3], grow.value()};
}

}  // namespace quorvels::gym
