#include "python/index_argument.h"

#include <string>

#include "python/binding.h"
#include "python/py_ref.h"

namespace quorvels::python {

Outcome<long long> integer_in_range(PyObject* given, long long low, long long high, std::string_view parameter_name,
                                    std::string_view range_text) {
    if (!PyIndex_Check(given)) {
        return PendingError::composed(PyExc_TypeError,
                                      std::string(range_text) + ", not '" + type_qualname_text(given) + "'");
    }
    PyRef integer = PyRef::steal(PyNumber_Index(given));
    if (!integer) return argument_error(parameter_name, PendingError::fetch());
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(integer.get(), &overflow);
    if (value == -1 && PyErr_Occurred() != nullptr) return PendingError::fetch();
    if (overflow != 0 || value < low || value > high) {
        return PendingError::composed(PyExc_ValueError,
                                      std::string(range_text) + ", not " + object_text(integer.get()));
    }
    return value;
}

}  // namespace quorvels::python
