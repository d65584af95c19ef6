#include "python/single_phase_module.h"

namespace quorvels::python {

Outcome<PyRef> SinglePhaseModule::get_or_create() {
    std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (id == -1) return PendingError::fetch();
    std::int64_t first = -1;
    if (!first_interpreter_id_.compare_exchange_strong(first, id) && first != id) {
        return PendingError::fixed(PyExc_ImportError, subinterpreter_refusal_);
    }
    if (PyObject* existing = module_cell_.get()) return PyRef::new_ref(existing);

    PyRef module = PyRef::steal(PyModule_Create2(&definition_, PYTHON_API_VERSION));
    if (!module) return PendingError::fetch();
    Status body = body_(module.get());
    if (!body.ok()) return body.take_error();

    // If the body re-entered the entry point and filled the cell first, that one wins.
    return PyRef::new_ref(module_cell_.fill(module.release()));
}

}  // namespace quorvels::python
