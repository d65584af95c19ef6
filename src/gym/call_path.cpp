#include "gym/call_path.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <utility>

#include "game/console/reports.h"
#include "game/timed_step.h"
#include "gym/conversions.h"
#include "gym/quorvels_class.h"
#include "python/binding.h"
#include "python/envelope.h"

namespace quorvels::gym {
namespace {

enum class UseMode : std::uint8_t { Shared, Exclusive };

constexpr std::int64_t kUnused = 0;
constexpr std::int64_t kExclusive = -1;

std::atomic_ref<std::int64_t> use_state_of(QuorvelsObject* instance) noexcept {
    return std::atomic_ref<std::int64_t>(instance->use_state);
}

// Every method call runs with the interpreter lock held, and no Python code
// runs between the look at the use word and its change: the interpreter lock
// already orders every use, so a load and a store take it, each an atomic
// access of the word but no read-modify-write (no locked instruction). A
// conflicting call still sees the word and fails at once.

// Adds one shared use unless a step holds the instance.
bool take_shared(QuorvelsObject* instance) noexcept {
    auto state = use_state_of(instance);
    const std::int64_t seen = state.load(std::memory_order_relaxed);
    if (seen == kExclusive) return false;
    state.store(seen + 1, std::memory_order_relaxed);
    return true;
}

bool take_exclusive(QuorvelsObject* instance) noexcept {
    auto state = use_state_of(instance);
    if (state.load(std::memory_order_relaxed) != kUnused) return false;
    state.store(kExclusive, std::memory_order_relaxed);
    return true;
}

// The failures of check_receiver, composed out of line: every call takes the
// use, almost none fails to.
[[gnu::cold, gnu::noinline]] PendingError foreign_receiver(PyObject* receiver) {
    return conversion_error(receiver, kClassName);
}

[[gnu::cold, gnu::noinline]] PendingError use_conflict(UseMode mode) noexcept {
    if (mode == UseMode::Shared) return PendingError::fixed(PyExc_RuntimeError, "Already mutably borrowed");
    return PendingError::fixed(PyExc_RuntimeError, "Already borrowed");
}

// One use of an instance and one reference to it, held for the length of one
// method call; release_use gives both back when the handle goes, on every
// path, before the call's failure is raised.
class InstanceUse {
public:
    InstanceUse(InstanceUse&& other) noexcept
        : instance_(std::exchange(other.instance_, nullptr)), mode_(other.mode_) {}
    InstanceUse(const InstanceUse&) = delete;
    InstanceUse& operator=(const InstanceUse&) = delete;
    InstanceUse& operator=(InstanceUse&&) = delete;
    ~InstanceUse() { release_use(); }

    game::GameRecord& record() noexcept { return instance_->record; }

private:
    friend Outcome<InstanceUse> check_receiver(PyObject* receiver, UseMode mode);

    InstanceUse(QuorvelsObject* instance, UseMode mode) noexcept : instance_(instance), mode_(mode) {}

    void release_use() noexcept {
        if (instance_ == nullptr) return;
        auto state = use_state_of(instance_);
        if (mode_ == UseMode::Shared) {
            state.store(state.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
        } else {
            state.store(kUnused, std::memory_order_relaxed);
        }
        Py_DECREF(reinterpret_cast<PyObject*>(std::exchange(instance_, nullptr)));
    }

    QuorvelsObject* instance_;
    UseMode mode_;
};

// The receiver must be a Quorvels instance that no conflicting call is using;
// a conflict fails at once, it never waits. Inline in each entry point: every
// method call runs it.
[[gnu::always_inline]] inline Outcome<InstanceUse> check_receiver(PyObject* receiver, UseMode mode) {
    auto* class_object = reinterpret_cast<PyTypeObject*>(require_class_object());
    if (!PyObject_TypeCheck(receiver, class_object)) [[unlikely]] return foreign_receiver(receiver);
    auto* instance = reinterpret_cast<QuorvelsObject*>(receiver);
    const bool taken = mode == UseMode::Shared ? take_shared(instance) : take_exclusive(instance);
    if (!taken) [[unlikely]] return use_conflict(mode);
    Py_INCREF(receiver);
    return InstanceUse(instance, mode);
}

// The str of each range check's message, made at its first raise.
constinit MessageStrCell range_message_strs[game::kRangeCheckCount];

// Every range error of the game is a rejected argument value: ValueError.
PendingError range_error_to_pending(const game::RangeError& error) {
    MessageStrCell& str_cell = range_message_strs[static_cast<std::size_t>(error.check)];
    return PendingError::kept(PyExc_ValueError, error.message, str_cell);
}

Outcome<PyRef> help_body(PyObject* self) {
    Outcome<InstanceUse> use = check_receiver(self, UseMode::Shared);
    if (!use.ok()) return use.take_error();
    game::print_help();
    return PyRef::new_ref(Py_None);
}

Outcome<PyRef> step_body(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, kStepArity> slots;
    if (Status bound = bind_fastcall(kStepSignature, args, nargs, kwnames, slots); !bound.ok()) {
        return bound.take_error();
    }
    Outcome<InstanceUse> use = check_receiver(self, UseMode::Exclusive);
    if (!use.ok()) return use.take_error();
    Outcome<StepArguments> converted = convert_step_arguments(slots);
    if (!converted.ok()) return converted.take_error();
    const StepArguments& a = converted.value();
    if (auto rejected = game::timed_step(use.value().record(), a.player, a.row, a.col, a.dir, a.grow)) {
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

}  // namespace quorvels::gym
