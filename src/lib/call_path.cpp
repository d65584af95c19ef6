#include "lib/call_path.h"

#include <array>

#include "game/console/reports.h"
#include "game/rules/step.h"
#include "lib/binding.h"
#include "lib/envelope.h"
#include "lib/instance_use.h"

namespace quorvels::lib {
namespace {

// The str of each range check's message, made at its first raise.
constinit MessageStrCell range_message_strs[game::kRangeCheckCount];

// The game reports range errors by kind; this is where a kind gets its class.
PendingError range_error_to_pending(const game::RangeError& error) {
    switch (error.kind) {
        case game::ErrorKind::ValueError: break;
    }
    MessageStrCell& str_cell = range_message_strs[static_cast<std::size_t>(error.check)];
    return PendingError::prepared(PyExc_ValueError, error.message, str_cell);
}

Outcome<PyRef> help_body(PyObject* self) {
    Outcome<InstanceUse> use = InstanceUse::take(self, UseMode::Shared);
    if (!use.ok()) return use.take_error();
    game::print_help();
    return PyRef::new_ref(Py_None);
}

Outcome<PyRef> step_body(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, kStepArity> slots;
    if (Status bound = bind_fastcall(kStepSignature, args, nargs, kwnames, slots); !bound.ok()) {
        return bound.take_error();
    }
    Outcome<InstanceUse> use = InstanceUse::take(self, UseMode::Exclusive);
    if (!use.ok()) return use.take_error();
    Outcome<StepArguments> converted = convert_step_arguments(slots);
    if (!converted.ok()) return converted.take_error();
    const StepArguments& a = converted.value();
    if (auto rejected = game::step(use.value().record(), a.player, a.row, a.col, a.dir, a.grow)) {
        return range_error_to_pending(*rejected);
    }
    return PyRef::new_ref(Py_None);
}

}  // namespace

PyObject* help_entry(PyObject* self, PyObject* /*unused*/) {
    return call_envelope([&] { return help_body(self); });
}

PyObject* step_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_envelope([&] { return step_body(self, args, nargs, kwnames); });
}

}  // namespace quorvels::lib
