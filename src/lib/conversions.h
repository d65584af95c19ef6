// Converting bound arguments to the values that the game code takes.
#pragma once

#include "lib/python_api.h"

#include <cstdint>
#include <string_view>

#include "lib/outcome.h"

namespace quorvels::lib {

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

// An int (or an object with __index__) in -128..127; OverflowError outside it.
// May run Python code (__index__).
Outcome<std::int8_t> to_int8(PyObject* object);

// A bool (or subclass) or a numpy boolean; nothing else, no general truth
// test. May run Python code (the numpy boolean's nb_bool, its type's
// __module__).
Outcome<bool> to_bool(PyObject* object);

// The failure to report for a failed conversion of `parameter_name`: a
// TypeError of exactly that class is re-labelled "argument '<name>': ...",
// any other failure is returned as the very same exception. May run Python
// code (str() of the inner exception).
PendingError argument_error(std::string_view parameter_name, PendingError failure);

}  // namespace quorvels::lib
