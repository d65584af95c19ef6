#include "gym/call_path.h"

#include <array>

#include "game/console/reports.h"
#include "game/timed_step.h"
#include "gym/conversions.h"
#include "gym/quorvels_class.h"
#include "gym/signatures.h"
#include "python/method.h"
#include "python/object_use.h"

namespace quorvels::gym {
namespace {

using python::UseMode;
// One use of an instance and one reference to it, for the length of one
// method call (python/object_use.h).
using InstanceUse = python::ObjectUse<QuorvelsObject>;

// The failures of check_receiver, composed out of line: every call takes the
// use, almost none fails to.
[[gnu::cold, gnu::noinline]] PendingError foreign_receiver(PyObject* receiver) {
    return conversion_error(receiver, kClassName);
}

[[gnu::cold, gnu::noinline]] PendingError use_conflict(UseMode mode) noexcept {
    if (mode == UseMode::Shared) return PendingError::fixed(PyExc_RuntimeError, "Already mutably borrowed");
    return PendingError::fixed(PyExc_RuntimeError, "Already borrowed");
}

// The receiver must be a Quorvels instance that no conflicting call is using;
// a conflict fails at once, it never waits. Inline in each entry point: every
// method call runs it.
[[gnu::always_inline]] inline Outcome<InstanceUse> check_receiver(PyObject* receiver, UseMode mode) {
    auto* class_object = reinterpret_cast<PyTypeObject*>(require_class_object());
    if (!PyObject_TypeCheck(receiver, class_object)) [[unlikely]]
        return foreign_receiver(receiver);
    InstanceUse use = InstanceUse::take(reinterpret_cast<QuorvelsObject*>(receiver), mode);
    if (!use) [[unlikely]]
        return use_conflict(mode);
    return use;
}

// The str of each range check's message, made at its first raise.
constinit MessageStrCell range_message_strs[game::kRangeCheckCount];

// Every range error of the game is a rejected argument value: ValueError.
PendingError range_error_to_pending(const game::RangeError& error) {
    MessageStrCell& str_cell = range_message_strs[static_cast<std::size_t>(error.check)];
    return PendingError::kept(PyExc_ValueError, error.message, str_cell);
}

Outcome<PyRef> help_body(PyObject* self, const python::Arguments<kHelp>& /*none*/) {
    Outcome<InstanceUse> use = check_receiver(self, UseMode::Shared);
    if (!use.ok()) return use.take_error();
    game::print_help();
    return PyRef::new_ref(Py_None);
}

Outcome<PyRef> step_body(PyObject* self, const python::Arguments<kStep>& arguments) {
    Outcome<InstanceUse> use = check_receiver(self, UseMode::Exclusive);
    if (!use.ok()) return use.take_error();
    Outcome<StepArguments> converted = convert_step_arguments(arguments.slots);
    if (!converted.ok()) return converted.take_error();
    const StepArguments& a = converted.value();
    if (auto rejected = game::timed_step(use.value().object().record, a.player, a.row, a.col, a.dir, a.grow)) {
        return range_error_to_pending(*rejected);
    }
    return PyRef::new_ref(Py_None);
}

}  // namespace

PyMethodDef quorvels_methods[] = {
    python::method_def<kHelp, help_body>(),
    python::method_def<kStep, step_body>(),
    python::kMethodTableEnd,
};

}  // namespace quorvels::gym
