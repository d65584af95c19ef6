// The work of a single-phase entry point: one module object per process,
// made in the first interpreter that imports it and refused in any other,
// since the module's process-wide slots hold that interpreter's objects.
#pragma once

#include "python/python_api.h"

#include <atomic>
#include <cstdint>
#include <string_view>

#include "python/pending_error.h"
#include "python/process_slots.h"
#include "python/py_ref.h"

namespace quorvels::python {

class SinglePhaseModule {
public:
    // Binds the module's attributes on a fresh module object. May run Python code.
    using Body = Status (*)(PyObject* module);

    // `definition` and `subinterpreter_refusal` must live for the process.
    constexpr SinglePhaseModule(PyModuleDef& definition, std::string_view subinterpreter_refusal, Body body) noexcept
        : definition_(definition), subinterpreter_refusal_(subinterpreter_refusal), body_(body) {}
    SinglePhaseModule(const SinglePhaseModule&) = delete;
    SinglePhaseModule& operator=(const SinglePhaseModule&) = delete;

    // A new reference to the module object: the one made before, or a new one
    // run through the body. A failure leaves no module behind, so the next
    // import tries again.
    Outcome<PyRef> get_or_create();

private:
    PyModuleDef& definition_;
    std::string_view subinterpreter_refusal_;
    Body body_;
    std::atomic<std::int64_t> first_interpreter_id_{-1};
    OnceCell module_cell_;
};

}  // namespace quorvels::python
