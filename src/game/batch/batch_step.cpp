#include "game/batch/batch_step.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

#include "game/batch/grow_masks.h"
#include "game/rules/direction.h"

namespace quorvels::game::batch {
namespace {

// Arguments of the types without a loop of their own are narrowed a chunk at
// a time into the frame, so the loop over the boards still allocates nothing.
constexpr std::size_t kChunk = 16 * kGrowBlock;

// Bit k set where check k (player, row, col, dir) fails.
constexpr std::array<std::uint8_t, 16> kStatusOfFailures = [] {
    std::array<std::uint8_t, 16> table{};
    for (unsigned failures = 1; failures < table.size(); ++failures) {
        table[failures] = static_cast<std::uint8_t>(1 + __builtin_ctz(failures));
    }
    return table;
}();

// One action, as unsigned values of the caller's width: a negative value is
// then a large one and fails its range check as it is.
template <class U>
struct Action {
    U player;
    U row;
    U col;
    U dir;
    bool grow;
};

// The checks and a move on one board without a branch on the values or the
// cells: on random actions every one of those branches would be a coin flip.
// The target cell is written whatever happens, with its own value unless the
// move applies; a target off the board, or values out of range, are clamped
// onto this board for the reads and the write, and the condition drops them.
// Returns whether the board grows instead; `frog` is its frog then.
template <class U>
[[gnu::always_inline]] inline bool check_and_move(Board& board, const Action<U>& action, unsigned char* status,
                                                 std::uint8_t& frog) noexcept {
    const U player_offset = static_cast<U>(action.player - U{1});
    const unsigned failures = static_cast<unsigned>(player_offset > 1) | static_cast<unsigned>(action.row > 7) << 1 |
                              static_cast<unsigned>(action.col > 7) << 2 | static_cast<unsigned>(action.dir > 7) << 3;
    *status = kStatusOfFailures[failures];
    const unsigned in_range = static_cast<unsigned>(failures == 0);
    frog = static_cast<std::uint8_t>(player_offset & 1);

    const int row = static_cast<int>(action.row & 7);
    const int col = static_cast<int>(action.col & 7);
    const Offset step = kDirectionOffsets[static_cast<std::size_t>(action.dir & 7)];
    const int target_row = row + step.row;
    const int target_col = col + step.col;
    // A coordinate of -1 or 8 sets a bit at or above bit 3 of the union.
    const unsigned on_board = static_cast<unsigned>((static_cast<unsigned>(target_row) | static_cast<unsigned>(target_col)) < 8);
    auto* cells = reinterpret_cast<unsigned char*>(board.cells.data());
    unsigned char* target = cells + Board::index(target_row & 7, target_col & 7);
    const unsigned char before = *target;
    const unsigned moves = in_range & static_cast<unsigned>(!action.grow) & on_board &
                           static_cast<unsigned>(cells[Board::index(row, col)] == frog) &
                           static_cast<unsigned>(before == static_cast<unsigned char>(Cell::Empty));
    *target = static_cast<unsigned char>(before ^ ((before ^ frog) & (0u - moves)));
    return (in_range & static_cast<unsigned>(action.grow)) != 0;
}

// Boards [0, count) with the actions that `next` yields in order: the checks
// and moves board by board, then the grows of each block of boards together.
template <class U, class Next>
[[gnu::always_inline]] inline void step_in_blocks(Board* boards, std::size_t count, unsigned char* status,
                                                  std::ptrdiff_t status_stride, Next next) noexcept {
    for (std::size_t first = 0; first < count; first += kGrowBlock) {
        const std::size_t size = std::min(kGrowBlock, count - first);
        std::array<std::uint8_t, kGrowBlock> frogs;
        std::uint32_t growing = 0;
        for (std::size_t i = 0; i < size; ++i, status += status_stride) {
            const Action<U> action = next();
            growing |= static_cast<std::uint32_t>(check_and_move(boards[first + i], action, status, frogs[i])) << i;
        }
        if (growing != 0) grow_lily_pads_in_block(boards + first, size, frogs.data(), growing);
    }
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
    using U = std::make_unsigned_t<T>;
    // Locals throughout: the byte stores may alias anything read through `actions`.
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
    step_in_blocks<U>(boards, count, statuses.data, statuses.stride, [=]() mutable noexcept {
        const Action<U> action{load<U>(player), load<U>(row), load<U>(col), load<U>(dir), load<Grow>(grow) != 0};
        player += player_stride;
        row += row_stride;
        col += col_stride;
        dir += dir_stride;
        grow += grow_stride;
        return action;
    });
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
        std::size_t i = 0;
        step_in_blocks<std::uint8_t>(boards + first, size, status, status_stride, [&]() noexcept {
            const Action<std::uint8_t> action{static_cast<std::uint8_t>(player[i]), static_cast<std::uint8_t>(row[i]),
                                              static_cast<std::uint8_t>(col[i]), static_cast<std::uint8_t>(dir[i]),
                                              grow[i] != 0};
            ++i;
            return action;
        });
        status += static_cast<std::ptrdiff_t>(size) * status_stride;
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
