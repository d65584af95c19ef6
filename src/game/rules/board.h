// The game record that every Quorvels instance embeds: one flag byte and an
// 8 x 8 board of one-byte cell codes, stored row by row.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quorvels::game {

enum class Cell : std::uint8_t {
    RedFrog = 0,
    BlueFrog = 1,
    LilyPad = 2,
    Empty = 3,
};

inline constexpr int kBoardSide = 8;
inline constexpr std::size_t kCellCount = kBoardSide * kBoardSide;

// A player's frog code is its number minus one; only 1 and 2 are players.
inline constexpr bool is_player(int player) { return player == 1 || player == 2; }
inline constexpr Cell frog_of(int player) { return static_cast<Cell>(player - 1); }

inline constexpr bool on_board(int row, int col) {
    return row >= 0 && row < kBoardSide && col >= 0 && col < kBoardSide;
}

struct Board {
    std::array<Cell, kCellCount> cells;

    // Both coordinates must lie on the board; nothing wraps between rows.
    Cell at(int row, int col) const { return cells[index(row, col)]; }
    void set(int row, int col, Cell cell) { cells[index(row, col)] = cell; }

    static constexpr std::size_t index(int row, int col) { return static_cast<std::size_t>(row * kBoardSide + col); }
};

struct GameRecord {
    std::uint8_t flag;
    Board board;
};

static_assert(sizeof(Board) == kCellCount, "the board is 64 one-byte cells");
static_assert(sizeof(GameRecord) == 1 + kCellCount, "flag then board, no padding");
static_assert(offsetof(GameRecord, board) == 1);

// The starting state: flag 0 and every cell Empty.
inline void reset(GameRecord& record) {
    record.flag = 0;
    record.board.cells.fill(Cell::Empty);
}

}  // namespace quorvels::game
