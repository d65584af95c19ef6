#include "lib/call_path.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <utility>

#include "game/console/reports.h"
#include "game/rules/step.h"
#include "lib/binding.h"
#include "lib/conversions.h"
#include "lib/envelope.h"
#include "lib/quorvels_class.h"

namespace quorvels::lib {
namespace {

// The use of a Quorvels instance for the length of one method call.
enum class UseMode : std::uint8_t { Shared, Exclusive };

// Holds one use of an instance and one reference to it; both are given back
// when the handle goes, on every path, before the call's failure is raised.
// Taking and giving back are inline: every method call does both.
class InstanceUse {
public:
    // check_receiver: the receiver must be a Quorvels instance that no
    // conflicting call is using. A conflict fails at once, it never waits.
    static Outcome<InstanceUse> take(PyObject* receiver, UseMode mode) {
        auto* class_object = reinterpret_cast<PyTypeObject*>(require_class_object());
        if (!PyObject_TypeCheck(receiver, class_object)) [[unlikely]] return foreign_receiver(receiver);
        auto* instance = reinterpret_cast<QuorvelsObject*>(receiver);
        const bool taken = mode == UseMode::Shared ? take_shared(instance) : take_exclusive(instance);
        if (!taken) [[unlikely]] return use_conflict(mode);
        Py_INCREF(receiver);
        return InstanceUse(instance, mode);
    }

    InstanceUse(InstanceUse&& other) noexcept
        : instance_(std::exchange(other.instance_, nullptr)), mode_(other.mode_) {}
    InstanceUse(const InstanceUse&) = delete;
    InstanceUse& operator=(const InstanceUse&) = delete;
    InstanceUse& operator=(InstanceUse&&) = delete;
    ~InstanceUse() { release(); }

    game::GameRecord& record() noexcept { return instance_->record; }

private:
    static constexpr std::int64_t kUnused = 0;
    static constexpr std::int64_t kExclusive = -1;

    InstanceUse(QuorvelsObject* instance, UseMode mode) noexcept : instance_(instance), mode_(mode) {}

    static std::atomic_ref<std::int64_t> use_state_of(QuorvelsObject* instance) noexcept {
        return std::atomic_ref<std::int64_t>(instance->use_state);
    }

    // Adds one shared use unless a step holds the instance.
    static bool take_shared(QuorvelsObject* instance) noexcept {
        auto state = use_state_of(instance);
        std::int64_t seen = state.load(std::memory_order_relaxed);
        do {
            if (seen == kExclusive) return false;
        } while (!state.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire, std::memory_order_relaxed));
        return true;
    }

    static bool take_exclusive(QuorvelsObject* instance) noexcept {
        std::int64_t expected = kUnused;
        return use_state_of(instance).compare_exchange_strong(expected, kExclusive, std::memory_order_acquire,
                                                              std::memory_order_relaxed);
    }

    // The failures, composed out of line.
    static PendingError foreign_receiver(PyObject* receiver);
    static PendingError use_conflict(UseMode mode) noexcept;

    // release_use
    void release() noexcept {
        if (instance_ == nullptr) return;
        if (mode_ == UseMode::Shared) {
            use_state_of(instance_).fetch_sub(1, std::memory_order_release);
        } else {
            use_state_of(instance_).store(kUnused, std::memory_order_release);
        }
        Py_DECREF(reinterpret_cast<PyObject*>(std::exchange(instance_, nullptr)));
    }

    QuorvelsObject* instance_;
    UseMode mode_;
};

PendingError InstanceUse::foreign_receiver(PyObject* receiver) { return conversion_error(receiver, kClassName); }

PendingError InstanceUse::use_conflict(UseMode mode) noexcept {
    if (mode == UseMode::Shared) {
        return PendingError::prepared(PyExc_RuntimeError, std::string_view("Already mutably borrowed"));
    }
    return PendingError::prepared(PyExc_RuntimeError, std::string_view("Already borrowed"));
}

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
