// The method tables of Boards, one per file that declares methods (each
// method's entry derived from its declaration there), in the order the class
// lists them: the moves, the observations, the flat actions, the state.
#pragma once

#include "python/python_api.h"

namespace quorvels::board {

extern PyMethodDef move_methods[];         // boards_moves.cpp: step, legal_moves
extern PyMethodDef observation_methods[];  // boards_observations.cpp: observe, counts, can_change
extern PyMethodDef action_methods[];       // boards_actions.cpp: the flat actions and reseed
extern PyMethodDef state_methods[];        // boards_state.cpp: render, copies and pickling

}  // namespace quorvels::board
