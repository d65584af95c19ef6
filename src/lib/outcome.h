// Outcome<T>: the value of an operation, or the PendingError that ended it.
#pragma once

#include <utility>
#include <variant>

#include "lib/pending_error.h"

namespace quorvels::lib {

template <class T>
class [[nodiscard]] Outcome {
public:
    Outcome(T value) noexcept : state_(std::in_place_index<0>, std::move(value)) {}
    Outcome(PendingError error) noexcept : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const noexcept { return state_.index() == 0; }
    T& value() noexcept { return *std::get_if<0>(&state_); }
    T take_value() noexcept { return std::move(*std::get_if<0>(&state_)); }
    PendingError take_error() noexcept { return std::move(*std::get_if<1>(&state_)); }

private:
    std::variant<T, PendingError> state_;
};

struct Success {};

// Success, or a failure: for operations that have no value.
using Status = Outcome<Success>;

}  // namespace quorvels::lib
