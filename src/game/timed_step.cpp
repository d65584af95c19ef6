/*
 * Puts a clock reading before one action and a report after it, which a rejected action skips.
 */
#include "game/timed_step.h"

#include "game/console/clock.h"
#include "game/console/reports.h"

namespace quorvels::game {

std::optional<RangeError> timed_step(GameRecord& record, std::int8_t player, std::int8_t row, std::int8_t col,
                                     std::int8_t dir, bool grow) {
    // The measured time includes the checks.
    const ClockReading start = read_clock();
    if (auto rejected = apply_action(record.board, player, row, col, dir, grow)) return rejected;
    // Also reached when the action changed no cell, such as a blocked move.
    print_elapsed(start);
    return std::nullopt;
}

}  // namespace quorvels::game
