// The private test extension: reaches the C++ core and the surface helpers
// that the public module hides. Each translation unit contributes its
// functions through one of the add_* hooks below.
#pragma once

#include "python/python_api.h"

#include <vector>

namespace quorvels::testing {

using MethodTable = std::vector<PyMethodDef>;

void add_batch_functions(MethodTable& table);
void add_binding_functions(MethodTable& table);
void add_buffer_functions(MethodTable& table);
void add_board_functions(MethodTable& table);
void add_call_path_functions(MethodTable& table);
void add_envelope_functions(MethodTable& table);
void add_game_functions(MethodTable& table);
void add_player_functions(MethodTable& table);

}  // namespace quorvels::testing
