#include "game/batch/batch_step.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

#include "game/batch/grow_masks.h"
#include "game/rules/direction.h"
#include "game/rules/rules.h"

namespace quorvels::game::batch {
namespace {

// Arguments are narrowed a chunk at a time into the frame, so that the loop
// over the boards reads bytes whatever the callers' types and allocates nothing.
constexpr std::size_t kChunk = 256;

// For each cell and direction, the index of the target cell, or of the cell
// itself when the target is off the board: a frog never moves onto itself,
// since its own cell is not Empty.
constexpr std::array<std::uint8_t, kCellCount * kDirectionCount> kMoveTargets = [] {
    std::array<std::uint8_t, kCellCount * kDirectionCount> targets{};
    for (int row = 0; row < kBoardSide; ++row) {
        for (int col = 0; col < kBoardSide; ++col) {
            for (int dir = 0; dir < kDirectionCount; ++dir) {
                const Offset step = kDirectionOffsets[static_cast<std::size_t>(dir)];
                const int target_row = row + step.row;
                const int target_col = col + step.col;
                const std::size_t cell = Board::index(row, col);
                targets[cell * kDirectionCount + static_cast<std::size_t>(dir)] = static_cast<std::uint8_t>(
                    on_board(target_row, target_col) ? Board::index(target_row, target_col) : cell);
            }
        }
    }
    return targets;
}();

// The move in its table form: the same result as move_frog, with one branch
// where move_frog has three that random boards make hard to predict.
[[gnu::always_inline]] inline void move_by_table(Board& board, Cell frog, std::int8_t row, std::int8_t col,
                                                 std::int8_t dir) noexcept {
    const std::size_t cell = Board::index(row, col);
    const std::size_t target = kMoveTargets[cell * kDirectionCount + static_cast<std::size_t>(dir)];
    // Both cells read before the one test: the and of bits, not the jump of &&.
    const int own = board.cells[cell] == frog;
    const int free = board.cells[target] == Cell::Empty;
    if ((own & free) != 0) board.cells[target] = frog;
}

// One test of all four values stands for the checks in the usual case, in
// which every action is in range; the core's check names the failure
// otherwise. Values are compared as they are, in their own type.
template <class T>
[[gnu::always_inline]] inline void apply(Board& board, T player, T row, T col, T dir, bool grow,
                                         unsigned char* status) noexcept {
    using Unsigned = std::make_unsigned_t<T>;
    const int player_in_range = static_cast<Unsigned>(static_cast<Unsigned>(player) - 1u) <= 1u;
    const int cell_in_range =
        static_cast<Unsigned>(static_cast<Unsigned>(row) | static_cast<Unsigned>(col) | static_cast<Unsigned>(dir)) <= 7u;
    if ((player_in_range & cell_in_range) == 0) [[unlikely]] {
        *status = static_cast<unsigned char>(
            status_of(first_failing_check(narrow_value(player), narrow_value(row), narrow_value(col), narrow_value(dir))));
        return;
    }
    const Cell frog = frog_of(static_cast<int>(player));
    if (grow) {
        grow_lily_pads_by_masks(board, frog);
    } else {
        move_by_table(board, frog, static_cast<std::int8_t>(row), static_cast<std::int8_t>(col),
                      static_cast<std::int8_t>(dir));
    }
    *status = 0;
}

template <class T>
T load(const unsigned char* at) noexcept {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// The usual call (columns of one integer array, or single values, and grow of
// their type or bool) reads the values straight from the callers' memory.
template <class T, class Grow>
void step_native(Board* boards, std::size_t count, const ActionColumns& actions, StatusColumn statuses) noexcept {
    // Locals throughout: the byte stores below may alias anything read through `actions`.
    const unsigned char* player = actions.player.data;
    const unsigned char* row = actions.row.data;
    const unsigned char* col = actions.col.data;
    const unsigned char* dir = actions.dir.data;
    const unsigned char* grow = actions.grow.data;
    const std::ptrdiff_t player_stride = actions.player.stride;
    const std::ptrdiff_t row_stride = actions.row.stride;
    const std::ptrdiff_t col_stride = actions.col.stride;
    const std::ptrdiff_t dir_stride = actions.dir.stride;
    const std::ptrdiff_t grow_stride = actions.grow.stride;
    const std::ptrdiff_t status_stride = statuses.stride;
    unsigned char* status = statuses.data;
    for (std::size_t i = 0; i < count; ++i) {
        __builtin_prefetch(boards + i + 8, 1);
        apply(boards[i], load<T>(player), load<T>(row), load<T>(col), load<T>(dir), load<Grow>(grow) != 0, status);
        player += player_stride;
        row += row_stride;
        col += col_stride;
        dir += dir_stride;
        grow += grow_stride;
        status += status_stride;
    }
}

template <class T>
bool step_if_native(IntegerType type, Board* boards, std::size_t count, const ActionColumns& actions,
                    StatusColumn statuses) noexcept {
    for (const IntegerColumn* column : {&actions.player, &actions.row, &actions.col, &actions.dir}) {
        if (column->type != type || column->byte_swapped) return false;
    }
    if (actions.grow.byte_swapped) return false;
    if (actions.grow.type == type) {
        step_native<T, T>(boards, count, actions, statuses);
    } else if (actions.grow.type == IntegerType::U8) {
        step_native<T, std::uint8_t>(boards, count, actions, statuses);
    } else {
        return false;
    }
    return true;
}

void step_chunked(Board* boards, std::size_t count, const ActionColumns& actions, StatusColumn statuses) noexcept {
    std::array<std::int8_t, kChunk> player;
    std::array<std::int8_t, kChunk> row;
    std::array<std::int8_t, kChunk> col;
    std::array<std::int8_t, kChunk> dir;
    std::array<std::uint8_t, kChunk> grow;
    unsigned char* status = statuses.data;
    const std::ptrdiff_t status_stride = statuses.stride;
    for (std::size_t first = 0; first < count; first += kChunk) {
        const std::size_t size = std::min(kChunk, count - first);
        narrow_to_side(actions.player, first, size, player.data());
        narrow_to_side(actions.row, first, size, row.data());
        narrow_to_side(actions.col, first, size, col.data());
        narrow_to_side(actions.dir, first, size, dir.data());
        read_truth(actions.grow, first, size, grow.data());
        for (std::size_t i = 0; i < size; ++i, status += status_stride) {
            apply(boards[first + i], player[i], row[i], col[i], dir[i], grow[i] != 0, status);
        }
    }
}

}  // namespace

void step_boards(Board* boards, std::size_t count, const ActionColumns& actions, StatusColumn statuses) noexcept {
    if (step_if_native<std::int64_t>(IntegerType::I64, boards, count, actions, statuses)) return;
    if (step_if_native<std::int32_t>(IntegerType::I32, boards, count, actions, statuses)) return;
    if (step_if_native<std::int8_t>(IntegerType::I8, boards, count, actions, statuses)) return;
    if (step_if_native<std::uint8_t>(IntegerType::U8, boards, count, actions, statuses)) return;
    step_chunked(boards, count, actions, statuses);
}

}  // namespace quorvels::game::batch
