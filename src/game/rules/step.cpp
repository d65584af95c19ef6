/*
 * Runs one action in a fixed order: range checks, then the player's frog code, then growth or a
 * move. Success does not tell whether any cell changed.
 */
#include "game/rules/step.h"

#include "game/rules/direction.h"
#include "game/rules/rules.h"

namespace quorvels::game {
namespace {

// Indexed by RangeCheck.
constexpr RangeError kRangeErrors[kRangeCheckCount] = {
    {RangeCheck::Player, "player not in range"},
    {RangeCheck::Row, "row not in range"},
    {RangeCheck::Col, "col not in range"},
    {RangeCheck::Dir, "dir not in range"},
};

}  // namespace

std::optional<RangeError> apply_action(Board& board, std::int8_t player, std::int8_t row, std::int8_t col,
                                       std::int8_t dir, bool grow) noexcept {
    if (auto failed = first_failing_check(player, row, col, dir)) {
        return kRangeErrors[static_cast<std::size_t>(*failed)];
    }
    // Relies on the checks above: player 1 gives code 0, player 2 code 1.
    const Cell frog = frog_of(player);
    if (grow) {
        // Growth ignores row, col and dir, yet a bad one has already rejected the call.
        grow_lily_pads(board, frog);
    } else {
        move_frog(board, frog, row, col, static_cast<Direction>(dir));
    }
    return std::nullopt;
}

}  // namespace quorvels::game
