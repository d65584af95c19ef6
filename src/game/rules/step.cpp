#include "game/rules/step.h"

#include "game/console/clock.h"
#include "game/rules/direction.h"
#include "game/console/reports.h"
#include "game/rules/rules.h"

namespace quorvels::game {
namespace {

constexpr RangeError kPlayerNotInRange{RangeCheck::Player, "player not in range"};
constexpr RangeError kRowNotInRange{RangeCheck::Row, "row not in range"};
constexpr RangeError kColNotInRange{RangeCheck::Col, "col not in range"};
constexpr RangeError kDirNotInRange{RangeCheck::Dir, "dir not in range"};

constexpr bool in_side(std::int8_t value) { return value >= 0 && value < kBoardSide; }

}  // namespace

std::optional<RangeError> step(GameRecord& record, std::int8_t player, std::int8_t row, std::int8_t col,
                               std::int8_t dir, bool grow) {
    // The measured time includes the checks.
    const ClockReading start = read_clock();
    if (!is_player(player)) return kPlayerNotInRange;
    if (!in_side(row)) return kRowNotInRange;
    if (!in_side(col)) return kColNotInRange;
    if (dir < 0 || dir >= kDirectionCount) return kDirNotInRange;

    const Cell frog = frog_of(player);
    if (grow) {
        grow_lily_pads(record.board, frog);
    } else {
        move_frog(record.board, frog, row, col, static_cast<Direction>(dir));
    }
    print_elapsed(start);
    return std::nullopt;
}

}  // namespace quorvels::game
