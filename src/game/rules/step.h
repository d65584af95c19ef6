// The checks and the rule of one action on one board.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "game/rules/board.h"
#include "game/rules/direction.h"

namespace quorvels::game {

// The range checks of a step, in the order they are made.
enum class RangeCheck : std::uint8_t { Player, Row, Col, Dir };
inline constexpr std::size_t kRangeCheckCount = 4;

// A rejected argument value, the one kind of error of a step: the check that
// failed and its fixed message.
struct RangeError {
    RangeCheck check;
    std::string_view message;
};

// The first range check that the action fails, in the order step makes them,
// or nullopt when every argument is in range.
constexpr std::optional<RangeCheck> first_failing_check(std::int8_t player, std::int8_t row, std::int8_t col,
                                                        std::int8_t dir) noexcept {
    if (!is_player(player)) return RangeCheck::Player;
    if (row < 0 || row >= kBoardSide) return RangeCheck::Row;
    if (col < 0 || col >= kBoardSide) return RangeCheck::Col;
    if (dir < 0 || dir >= kDirectionCount) return RangeCheck::Dir;
    return std::nullopt;
}

// The checks and the rule of one action on one board: success (nullopt) or
// the first failing range check, which leaves the board untouched.
[[nodiscard]] std::optional<RangeError> apply_action(Board& board, std::int8_t player, std::int8_t row, std::int8_t col,
                                                     std::int8_t dir, bool grow) noexcept;

}  // namespace quorvels::game
