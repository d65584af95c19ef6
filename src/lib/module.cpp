// The module's one exported symbol and the process-wide state beside it.
#include "lib/python_api.h"

#include <atomic>
#include <cstdint>

#include "lib/envelope.h"
#include "lib/module_body.h"
#include "lib/once_cell.h"

namespace quorvels::lib {
namespace {

constexpr std::string_view kSubinterpreterRefusal =
    "quorvels_gym does not support subinterpreters; see the section \"Subinterpreters\" in the "
    "quorvels_gym README";

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "quorvels_gym",
    "A Python module implemented in C++.",
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The interpreter that first got this far, or -1 before that; it is never reset, even when making
// the module fails.
std::atomic<std::int64_t> first_interpreter_id{-1};
constinit OnceCell module_cell;

Outcome<PyRef> make_module() {
    std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (id == -1) return PendingError::fetch();
    std::int64_t first = -1;
    // The first import swaps -1 for its own id. Later the exchange fails and loads the stored id
    // into `first`: with 0 stored, id 0 goes on and id 1 is refused.
    if (!first_interpreter_id.compare_exchange_strong(first, id) && first != id) {
        return PendingError::prepared(PyExc_ImportError, kSubinterpreterRefusal);
    }
    // A repeated import in the same interpreter gets the same module object, and the body does not
    // run again.
    if (PyObject* existing = module_cell.get()) return PyRef::new_ref(existing);

    PyRef module = PyRef::steal(PyModule_Create2(&module_definition, 1013));
    if (!module) return PendingError::fetch();
    Status body = module_body(module.get());
    // Returning before the cell is filled drops this module, so a half-built one is never kept.
    if (!body.ok()) return body.take_error();

    // If the body re-entered the entry point and filled the cell first, that one wins.
    return PyRef::new_ref(module_cell.fill(module.release()));
}

}  // namespace
}  // namespace quorvels::lib

PyMODINIT_FUNC PyInit_quorvels_gym();

PyMODINIT_FUNC PyInit_quorvels_gym() {
    return quorvels::lib::call_envelope([] { return quorvels::lib::make_module(); });
}
