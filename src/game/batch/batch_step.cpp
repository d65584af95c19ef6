#include "game/batch/batch_step.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "game/batch/grow_masks.h"
#include "game/rules/direction.h"
#include "game/rules/rules.h"

namespace quorvels::game::batch {
namespace {

// Arguments are narrowed a chunk at a time into the frame, so that the loop
// over the boards reads bytes whatever the callers' types and allocates nothing.
constexpr std::size_t kChunk = 256;

[[gnu::always_inline]] inline void apply(Board& board, std::int8_t player, std::int8_t row, std::int8_t col, std::int8_t dir, bool grow,
           unsigned char* status) noexcept {
    const std::optional<RangeCheck> failed = first_failing_check(player, row, col, dir);
    if (!failed) {
        const Cell frog = frog_of(player);
        if (grow) {
            grow_lily_pads_by_masks(board, frog);
        } else {
            move_frog(board, frog, row, col, static_cast<Direction>(dir));
        }
    }
    *status = static_cast<unsigned char>(status_of(failed));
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
        apply(boards[i], narrow_value(load<T>(player)), narrow_value(load<T>(row)), narrow_value(load<T>(col)),
              narrow_value(load<T>(dir)), load<Grow>(grow) != 0, status);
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
