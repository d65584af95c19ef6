#include "game/batch/batch_step.h"

#include <algorithm>
#include <array>

#include "game/batch/grow_masks.h"
#include "game/direction.h"
#include "game/rules.h"

namespace quorvels::game::batch {
namespace {

// Arguments are narrowed a chunk at a time into the frame, so that the loop
// over the boards reads bytes whatever the callers' types and allocates nothing.
constexpr std::size_t kChunk = 256;

}  // namespace

void step_boards(Board* boards, std::size_t count, const ActionColumns& actions, StatusColumn statuses) noexcept {
    std::array<std::int8_t, kChunk> player;
    std::array<std::int8_t, kChunk> row;
    std::array<std::int8_t, kChunk> col;
    std::array<std::int8_t, kChunk> dir;
    std::array<std::uint8_t, kChunk> grow;
    unsigned char* status = statuses.data;
    for (std::size_t first = 0; first < count; first += kChunk) {
        const std::size_t size = std::min(kChunk, count - first);
        narrow_to_side(actions.player, first, size, player.data());
        narrow_to_side(actions.row, first, size, row.data());
        narrow_to_side(actions.col, first, size, col.data());
        narrow_to_side(actions.dir, first, size, dir.data());
        read_truth(actions.grow, first, size, grow.data());
        Board* board = boards + first;
        for (std::size_t i = 0; i < size; ++i, ++board, status += statuses.stride) {
            const std::optional<RangeCheck> failed = first_failing_check(player[i], row[i], col[i], dir[i]);
            if (!failed) {
                const Cell frog = frog_of(player[i]);
                if (grow[i] != 0) {
                    grow_lily_pads_by_masks(*board, frog);
                } else {
                    move_frog(*board, frog, row[i], col[i], static_cast<Direction>(dir[i]));
                }
            }
            *status = static_cast<unsigned char>(status_of(failed));
        }
    }
}

}  // namespace quorvels::game::batch
