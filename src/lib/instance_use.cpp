#include "lib/instance_use.h"

namespace quorvels::lib {
namespace {

constexpr std::int64_t kUnused = 0;
constexpr std::int64_t kExclusive = -1;

std::atomic_ref<std::int64_t> use_state_of(QuorvelsObject* instance) noexcept {
    return std::atomic_ref<std::int64_t>(instance->use_state);
}

// Adds one shared use unless a step holds the instance.
bool take_shared(QuorvelsObject* instance) noexcept {
    auto state = use_state_of(instance);
    std::int64_t seen = state.load(std::memory_order_relaxed);
    do {
        if (seen == kExclusive) return false;
    } while (!state.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire, std::memory_order_relaxed));
    return true;
}

bool take_exclusive(QuorvelsObject* instance) noexcept {
    std::int64_t expected = kUnused;
    return use_state_of(instance).compare_exchange_strong(expected, kExclusive, std::memory_order_acquire,
                                                          std::memory_order_relaxed);
}

}  // namespace

Outcome<InstanceUse> InstanceUse::take(PyObject* receiver, UseMode mode) {
    auto* class_object = reinterpret_cast<PyTypeObject*>(require_class_object());
    if (!PyObject_TypeCheck(receiver, class_object)) return conversion_error(receiver, kClassName);
    auto* instance = reinterpret_cast<QuorvelsObject*>(receiver);
    if (mode == UseMode::Shared) {
        if (!take_shared(instance)) {
            return PendingError::prepared(PyExc_RuntimeError, std::string_view("Already mutably borrowed"));
        }
    } else if (!take_exclusive(instance)) {
        return PendingError::prepared(PyExc_RuntimeError, std::string_view("Already borrowed"));
    }
    Py_INCREF(receiver);
    return InstanceUse(instance, mode);
}

void InstanceUse::release() noexcept {
    if (instance_ == nullptr) return;
    if (mode_ == UseMode::Shared) {
        use_state_of(instance_).fetch_sub(1, std::memory_order_release);
    } else {
        use_state_of(instance_).store(kUnused, std::memory_order_release);
    }
    Py_DECREF(reinterpret_cast<PyObject*>(std::exchange(instance_, nullptr)));
}

}  // namespace quorvels::lib
