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

    // The module `name` with the docstring `doc`, no methods and no state of
    // its own; the texts must live for the process (string literals).
    constexpr SinglePhaseModule(const char* name, const char* doc, std::string_view subinterpreter_refusal,
                                Body body) noexcept
        : definition_{
              .m_base = PyModuleDef_HEAD_INIT,
              .m_name = name,
              .m_doc = doc,
              .m_size = 0,
              .m_methods = nullptr,
              .m_slots = nullptr,
              .m_traverse = nullptr,
              .m_clear = nullptr,
              .m_free = nullptr,
          },
          subinterpreter_refusal_(subinterpreter_refusal),
          body_(body) {}
    SinglePhaseModule(const SinglePhaseModule&) = delete;
    SinglePhaseModule& operator=(const SinglePhaseModule&) = delete;

    // A new reference to the module object: the one made before, or a new one
    // run through the body. A failure leaves no module behind, so the next
    // import tries again.
    Outcome<PyRef> get_or_create();

private:
    // The interpreter keeps a pointer to it in the module object.
    PyModuleDef definition_;
    std::string_view subinterpreter_refusal_;
    Body body_;
    std::atomic<std::int64_t> first_interpreter_id_{-1};
    OnceCell module_cell_;
};

}  // namespace quorvels::python
