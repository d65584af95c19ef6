#include "lib/call_path.h"

#include "lib/envelope.h"

namespace quorvels::lib {

PyObject* help_entry(PyObject* /*self*/, PyObject* /*unused*/) {
    return call_envelope([]() -> Outcome<PyRef> {
        return PendingError::prepared(PyExc_NotImplementedError, std::string_view("help() is not built yet"));
    });
}

PyObject* step_entry(PyObject* /*self*/, PyObject* const* /*args*/, Py_ssize_t /*nargs*/, PyObject* /*kwnames*/) {
    return call_envelope([]() -> Outcome<PyRef> {
        return PendingError::prepared(PyExc_NotImplementedError, std::string_view("step() is not built yet"));
    });
}

}  // namespace quorvels::lib
