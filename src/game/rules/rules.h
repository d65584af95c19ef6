// The two actions of a step, applied in place to a board.
#pragma once

#include "game/rules/board.h"
#include "game/rules/direction.h"

namespace quorvels::game {

// Row by row, every cell that holds `frog` when visited covers its on-board
// neighbours, whatever they hold, with lily pads; the frog itself stays.
void grow_lily_pads(Board& board, Cell frog) noexcept;

// If (row, col) holds `frog` and the cell one step in `direction` lies on the
// board and is Empty, that cell becomes `frog` too; otherwise nothing changes.
// (row, col) must lie on the board.
void move_frog(Board& board, Cell frog, int row, int col, Direction direction) noexcept;

}  // namespace quorvels::game
