// The Puct class of the board module (puct_type.cpp).
#pragma once

#include "python/python_api.h"

#include "python/pending_error.h"

namespace quorvels::board {

// The class object, created on first use (borrowed: it lives for the process).
Outcome<PyObject*> get_puct_class();

}  // namespace quorvels::board
