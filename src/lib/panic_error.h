// The PanicError exception class: created once per process, never an
// attribute of the module.
#pragma once

#include "lib/python_api.h"

#include "game/panic.h"
#include "lib/pending_error.h"

namespace quorvels::lib {

// The class, created on first use (borrowed; lives for the process). Panics
// "Failed to initialize new exception type." if it cannot be created.
PyObject* panic_error_class();

// The class if it was created already, else null; never creates it.
PyObject* panic_error_class_if_created() noexcept;

// The prepared PanicError for a caught panic; its report was already written.
// Throws only if the message cannot be copied.
PendingError panic_to_exception(const game::Panic& panic);

}  // namespace quorvels::lib
