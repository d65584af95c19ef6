/*
 * Reads a Python integer argument into a C++ integer and checks its range. Both readers get an
 * owned int from as_integer, convert it, and hand a value outside the range to out_of_range. The
 * RangeText is called only on failure, so a successful read composes no message.
 */
#include "python/index_argument.h"

#include <string>

#include "python/binding.h"
#include "python/py_ref.h"

namespace quorvels::python {
namespace {

// `given` as an exact int, or the TypeError of the readers.
Outcome<PyRef> as_integer(PyObject* given, IntegerForms forms, std::string_view parameter_name, RangeText range_text) {
    // A bool passes either check, being an int subclass, so True reads as 1.
    if (forms == IntegerForms::IntOnly ? !PyLong_Check(given) : !PyIndex_Check(given)) {
        return PendingError::composed(PyExc_TypeError, range_text() + ", not '" + type_qualname_text(given) + "'");
    }
    // An int subclass is read as it is, so that a message shows it as its own str does.
    if (forms == IntegerForms::IntOnly) return PyRef::new_ref(given);
    PyRef integer = PyRef::steal(PyNumber_Index(given));
    if (!integer) return argument_error(parameter_name, PendingError::fetch());
    return integer;
}

PendingError out_of_range(PyObject* integer, RangeText range_text) {
    return PendingError::composed(PyExc_ValueError, range_text() + ", not " + object_text(integer));
}

}  // namespace

Outcome<long long> integer_in_range(PyObject* given, long long low, long long high, std::string_view parameter_name,
                                    RangeText range_text) {
    Outcome<PyRef> integer = as_integer(given, IntegerForms::WithIndex, parameter_name, range_text);
    if (!integer.ok()) return integer.take_error();
    int overflow = 0;
    // An int too large for long long gives -1 with overflow set and no exception. The range check
    // must therefore test overflow as well: 2**70 would otherwise pass as -1 in a range from -5 to
    // 5.
    const long long value = PyLong_AsLongLongAndOverflow(integer.value().get(), &overflow);
    if (value == -1 && PyErr_Occurred() != nullptr) return PendingError::fetch();
    if (overflow != 0 || value < low || value > high) return out_of_range(integer.value().get(), range_text);
    return value;
}

Outcome<std::uint64_t> unsigned_in_range(PyObject* given, std::uint64_t high, IntegerForms forms,
                                         std::string_view parameter_name, RangeText range_text) {
    Outcome<PyRef> integer = as_integer(given, forms, parameter_name, range_text);
    if (!integer.ok()) return integer.take_error();
    // OverflowError for a negative integer as for one beyond 64 bits.
    const unsigned long long value = PyLong_AsUnsignedLongLong(integer.value().get());
    // 2**64 - 1 is both the error value and a legal input; only a pending exception tells them
    // apart.
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return PendingError::fetch();
        // Cleared first because out_of_range may run Python code through object_text, which must
        // not start with an exception set.
        PyErr_Clear();
        return out_of_range(integer.value().get(), range_text);
    }
    if (value > high) return out_of_range(integer.value().get(), range_text);
    return static_cast<std::uint64_t>(value);
}

}  // namespace quorvels::python
