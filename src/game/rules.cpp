/*
 * Changes the board in place: one rule spreads lily pads around a player's frogs, the other copies
 * a frog one cell onward. A cell that fails a test is skipped silently.
 */
#include "game/rules.h"

#include <algorithm>

namespace quorvels::game {

void grow_lily_pads(Board& board, Cell frog) noexcept {
    constexpr int kLast = kBoardSide - 1;
    for (int row = 0; row < kBoardSide; ++row) {
        for (int col = 0; col < kBoardSide; ++col) {
            // Read at the visit: a frog covered earlier in this sweep does not grow.
            if (board.at(row, col) != frog) continue;
            const int first_col = std::max(col - 1, 0);
            const int last_col = std::min(col + 1, kLast);
            for (int r = std::max(row - 1, 0); r <= std::min(row + 1, kLast); ++r) {
                for (int c = first_col; c <= last_col; ++c) board.set(r, c, Cell::LilyPad);
            }
            // The block just filled includes its centre, so the frog must be put back.
            board.set(row, col, frog);
        }
    }
}

void move_frog(Board& board, Cell frog, int row, int col, Direction direction) noexcept {
    if (board.at(row, col) != frog) return;
    const Offset step = offset_of(direction);
    const int target_row = row + step.row;
    const int target_col = col + step.col;
    // Must precede the read below: from column 7, Right gives column 8, which would index column 0
    // of the next row.
    if (!on_board(target_row, target_col)) return;
    if (board.at(target_row, target_col) != Cell::Empty) return;
    board.set(target_row, target_col, frog);
}

}  // namespace quorvels::game
