#include "game/rules/rules.h"

#include <algorithm>
#include <cstring>

namespace quorvels::game {
namespace {

// The first cell in [from, end) that holds `code`, or `end`.
const Cell* find_cell(const Cell* from, const Cell* end, Cell code) noexcept {
    const void* found = std::memchr(from, static_cast<int>(code), static_cast<std::size_t>(end - from));
    return found == nullptr ? end : static_cast<const Cell*>(found);
}

// Whether any cell holds `code`. The loop has no early exit, so the compiler
// turns it into a few vector compares over the 64 bytes.
bool holds_any(const Board& board, Cell code) noexcept {
    unsigned char found = 0;
    for (Cell cell : board.cells) found |= static_cast<unsigned char>(cell == code);
    return found != 0;
}

}  // namespace

void grow_lily_pads(Board& board, Cell frog) noexcept {
    // A board without the player's frogs, as every board made through Python is, stays as it was.
    if (!holds_any(board, frog)) return;
    constexpr int kLast = kBoardSide - 1;
    const auto* first = board.cells.data();
    const auto* end = first + kCellCount;
    // Jumping to the next cell that holds `frog` visits the frogs in row-major
    // order as a cell-by-cell walk would, without reading 64 cells one by one;
    // each search starts after the writes of the frog before it, so a frog
    // covered earlier in this sweep is no longer found and does not grow.
    for (const Cell* at = first; (at = find_cell(at, end, frog)) != end; ++at) {
        const int row = static_cast<int>(at - first) / kBoardSide;
        const int col = static_cast<int>(at - first) % kBoardSide;
        const int first_col = std::max(col - 1, 0);
        const int last_col = std::min(col + 1, kLast);
        for (int r = std::max(row - 1, 0); r <= std::min(row + 1, kLast); ++r) {
            for (int c = first_col; c <= last_col; ++c) board.set(r, c, Cell::LilyPad);
        }
        board.set(row, col, frog);
    }
}

void move_frog(Board& board, Cell frog, int row, int col, Direction direction) noexcept {
    if (board.at(row, col) != frog) return;
    const Offset step = offset_of(direction);
    const int target_row = row + step.row;
    const int target_col = col + step.col;
    if (!on_board(target_row, target_col)) return;
    if (board.at(target_row, target_col) != Cell::Empty) return;
    board.set(target_row, target_col, frog);
}

}  // namespace quorvels::game
