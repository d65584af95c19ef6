// The grow sweep in its mask form: the same result as grow_lily_pads for
// every board, any byte in any cell, computed on 8-bit row masks instead of
// visiting the cells one by one.
#pragma once

#include "game/rules/board.h"

namespace quorvels::game::batch {

void grow_lily_pads_by_masks(Board& board, Cell frog) noexcept;

}  // namespace quorvels::game::batch
