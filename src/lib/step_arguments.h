// The converted arguments of Quorvels.step.
#pragma once

#include <Python.h>

#include <cstdint>
#include <span>

#include "lib/call_signature.h"
#include "lib/outcome.h"

namespace quorvels::lib {

struct StepArguments {
    std::int8_t player;
    std::int8_t row;
    std::int8_t col;
    std::int8_t dir;
    bool grow;
};

// Converts the slots bound with kStepSignature in parameter order; the first
// failure stops it (no later __index__ or nb_bool runs) and is reported
// through argument_error. May run Python code.
Outcome<StepArguments> convert_step_arguments(std::span<PyObject* const, kStepArity> slots);

}  // namespace quorvels::lib
