// The use of a Quorvels instance for the length of one method call.
#pragma once

#include <Python.h>

#include <atomic>
#include <cstdint>
#include <utility>

#include "lib/outcome.h"
#include "lib/quorvels_object.h"

namespace quorvels::lib {

enum class UseMode : std::uint8_t { Shared, Exclusive };

// Holds one use of an instance and one reference to it; both are given back
// when the handle goes, on every path, before the call's failure is raised.
class InstanceUse {
public:
    // check_receiver: the receiver must be a Quorvels instance that no
    // conflicting call is using. A conflict fails at once, it never waits.
    static Outcome<InstanceUse> take(PyObject* receiver, UseMode mode);

    InstanceUse(InstanceUse&& other) noexcept
        : instance_(std::exchange(other.instance_, nullptr)), mode_(other.mode_) {}
    InstanceUse(const InstanceUse&) = delete;
    InstanceUse& operator=(const InstanceUse&) = delete;
    InstanceUse& operator=(InstanceUse&&) = delete;
    ~InstanceUse() { release(); }

    game::GameRecord& record() noexcept { return instance_->record; }

private:
    InstanceUse(QuorvelsObject* instance, UseMode mode) noexcept : instance_(instance), mode_(mode) {}

    // release_use
    void release() noexcept;

    QuorvelsObject* instance_;
    UseMode mode_;
};

}  // namespace quorvels::lib
