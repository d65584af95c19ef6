// The use of an object by one method call: calls that write hold it
// exclusively, calls that only read share it, and a call that conflicts
// fails at once rather than wait (the holder may be further up the same
// thread, in an argument's __index__, or working without the interpreter
// lock on another thread). Each module words its own failure.
//
// The use word: 0 unused, n > 0 shared uses, -1 one exclusive use. Every
// take and every release runs with the interpreter lock held (a call that
// gives up the lock for its work keeps its use and gives it back only once it
// holds the lock again), and no Python code runs between the look at the
// word and its change. The lock thus orders every access to the word, so a
// load and a store take and release it: atomic accesses, but no
// read-modify-write (no locked instruction on the path of every call).
#pragma once

#include "python/python_api.h"

#include <atomic>
#include <cassert>
#include <cstdint>
#include <utility>

namespace quorvels::python {

enum class UseMode : std::uint8_t { Shared, Exclusive };

// One use of an Object (a PyObject record with a `std::int64_t use_state`
// member, only ever accessed through here) and one reference to it, held from
// take to the handle's end, when both are given back on every path.
template <class Object>
class ObjectUse {
public:
    // The use of `object` in `mode`, or an empty handle when a conflicting use
    // holds it. Runs no Python code.
    [[gnu::always_inline]] static ObjectUse take(Object* object, UseMode mode) noexcept {
        assert(PyGILState_Check());
        auto word = word_of(object);
        const std::int64_t seen = word.load(std::memory_order_relaxed);
        if (mode == UseMode::Shared ? seen == kExclusive : seen != kUnused) return ObjectUse(nullptr, mode);
        word.store(mode == UseMode::Shared ? seen + 1 : kExclusive, std::memory_order_relaxed);
        Py_INCREF(reinterpret_cast<PyObject*>(object));
        return ObjectUse(object, mode);
    }

    // The word of a new object: unused.
    static void reset(Object* object) noexcept { word_of(object).store(kUnused, std::memory_order_relaxed); }

    ObjectUse(ObjectUse&& other) noexcept : object_(std::exchange(other.object_, nullptr)), mode_(other.mode_) {}
    ObjectUse(const ObjectUse&) = delete;
    ObjectUse& operator=(const ObjectUse&) = delete;
    ObjectUse& operator=(ObjectUse&&) = delete;
    ~ObjectUse() { release(); }

    explicit operator bool() const noexcept { return object_ != nullptr; }
    Object& object() const noexcept { return *object_; }

private:
    static constexpr std::int64_t kUnused = 0;
    static constexpr std::int64_t kExclusive = -1;

    ObjectUse(Object* object, UseMode mode) noexcept : object_(object), mode_(mode) {}

    static std::atomic_ref<std::int64_t> word_of(Object* object) noexcept {
        return std::atomic_ref<std::int64_t>(object->use_state);
    }

    void release() noexcept {
        if (object_ == nullptr) return;
        assert(PyGILState_Check());
        auto word = word_of(object_);
        word.store(mode_ == UseMode::Shared ? word.load(std::memory_order_relaxed) - 1 : kUnused,
                   std::memory_order_relaxed);
        Py_DECREF(reinterpret_cast<PyObject*>(std::exchange(object_, nullptr)));
    }

    Object* object_;
    UseMode mode_;
};

}  // namespace quorvels::python
