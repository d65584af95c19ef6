// The method tables of Games, one per file that declares methods, in the
// order the class lists them: the calls that move the games, the views, the
// copies and pickling.
#pragma once

#include "python/python_api.h"

namespace quorvels::board {

extern PyMethodDef games_play_methods[];   // games_play.cpp: reset, step, play, play_outputs
extern PyMethodDef games_view_methods[];   // games_views.cpp: observe, legal_actions
extern PyMethodDef games_state_methods[];  // games_state.cpp: copies and pickling

}  // namespace quorvels::board
