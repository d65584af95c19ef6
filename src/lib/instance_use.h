// The use of a Quorvels instance for the length of one method call.
#pragma once

#include "lib/python_api.h"

#include <atomic>
#include <cstdint>
#include <utility>

#include "lib/outcome.h"
#include "lib/quorvels_object.h"

namespace quorvels::lib {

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

}  // namespace quorvels::lib
