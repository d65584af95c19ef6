// The signatures of the Quorvels callables, as binding needs them.
#pragma once

#include <cstddef>

#include "gym/python_layer.h"
#include "python/binding.h"

namespace quorvels::gym {

// Quorvels.__new__(): no parameters at all.
extern const python::CallSignature kNewSignature;

// Quorvels.step(player, row, col, dir, grow): all five required, none
// positional-only, no keyword-only parameters.
extern const python::CallSignature kStepSignature;
inline constexpr std::size_t kStepArity = 5;

}  // namespace quorvels::gym
