// The converted arguments of Quorvels.step.
#pragma once

#include "lib/python_api.h"

#include <cstdint>
#include <span>

#include "lib/call_signature.h"
#include "lib/conversions.h"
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
Outcome<StepArguments> convert_step_arguments_general(std::span<PyObject* const, kStepArity> slots);

// Ints of one digit in -128..127 and a bool, as nearly every call passes them:
// converted in place, inline in the call path. Nothing here can fail or run
// Python code, so any other argument leaves the whole conversion to
// convert_step_arguments_general, from the start.
inline bool convert_plain(std::span<PyObject* const, kStepArity> slots, StepArguments& converted) noexcept {
    long integers[kStepArity - 1];
    for (std::size_t i = 0; i < kStepArity - 1; ++i) {
        if (!read_compact_int(slots[i], integers[i]) || integers[i] < INT8_MIN || integers[i] > INT8_MAX) return false;
    }
    PyObject* grow = slots[kStepArity - 1];
    if (!PyBool_Check(grow)) return false;
    converted = {static_cast<std::int8_t>(integers[0]), static_cast<std::int8_t>(integers[1]),
                 static_cast<std::int8_t>(integers[2]), static_cast<std::int8_t>(integers[3]), grow == Py_True};
    return true;
}

// The five converted arguments, or the failure of the first that does not convert.
inline Outcome<StepArguments> convert_step_arguments(std::span<PyObject* const, kStepArity> slots) {
    if (StepArguments plain; convert_plain(slots, plain)) return plain;
    return convert_step_arguments_general(slots);
}

}  // namespace quorvels::lib
