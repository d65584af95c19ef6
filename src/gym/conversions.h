// Converting the bound arguments of Quorvels.step to the values that the game
// code takes.
#pragma once

#include "python/python_api.h"

#include <cstdint>
#include <span>
#include <string_view>

#include "gym/python_layer.h"
#include "gym/signatures.h"
#include "python/pending_error.h"

namespace quorvels::gym {

// Reads an int (a bool included) that is held in one digit, as PyLong_AsLong
// would give it, without a call: true with `value` set, false for any other
// object (which then needs the general conversion). Runs no Python code.
inline bool read_compact_int(PyObject* object, long& value) noexcept {
    if (!PyLong_Check(object)) return false;
    const auto* integer = reinterpret_cast<PyLongObject*>(object);
    if (!PyUnstable_Long_IsCompact(integer)) return false;
    value = static_cast<long>(PyUnstable_Long_CompactValue(integer));
    return true;
}

struct StepArguments {
    std::int8_t player;
    std::int8_t row;
    std::int8_t col;
    std::int8_t dir;
    bool grow;
};

// Converts the slots bound to kStep's parameters, in their order: four ints
// (or objects with __index__) in -128..127, then a bool or a numpy boolean,
// with no general truth test. The first failure stops it (no later __index__
// or nb_bool runs); a TypeError of exactly that class comes back re-labelled
// "argument '<name>': ...", any other failure as the very same exception.
// May run Python code.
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

}  // namespace quorvels::gym
