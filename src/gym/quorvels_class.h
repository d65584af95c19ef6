// The instance record of the Quorvels class and the accessors to the class
// object, which is created once per process.
#pragma once

#include "python/python_api.h"

#include <cstdint>

#include "game/rules/board.h"
#include "gym/python_layer.h"
#include "python/class_object.h"
#include "python/pending_error.h"
#include "python/process_slots.h"

namespace quorvels::gym {

struct QuorvelsObject {
    PyObject_HEAD
    game::GameRecord record;
    // The use word of python/object_use.h, only ever accessed there.
    alignas(8) std::int64_t use_state;
};

inline constexpr const char kClassName[] = "Quorvels";

// The class object, creating it on first use (borrowed: it lives for the
// process). A failed creation is RuntimeError "An error occurred while
// initializing class Quorvels" with the underlying error as its cause.
Outcome<PyObject*> get_class_object();

// The class object, made on first use.
extern python::ClassObject quorvels_class;

// The same for callers that cannot handle a failure: prints it and panics
// "failed to create type object for Quorvels". Inline: every method call's
// receiver check reads the cell here.
[[gnu::cold, gnu::noinline]] PyObject* require_class_object_slow();
inline PyObject* require_class_object() {
    if (PyObject* existing = quorvels_class.existing()) [[likely]]
        return existing;
    return require_class_object_slow();
}

}  // namespace quorvels::gym
