// The step of quorvels_gym: the clock, the rules and the elapsed-time line
// composed, so that the rules need nothing of the console.
#pragma once

#include <cstdint>
#include <optional>

#include "game/rules/board.h"
#include "game/rules/step.h"

namespace quorvels::game {

// Success (nullopt) or the first failing range check. The clock is read before
// the checks; after an applied action writes the elapsed-time line and panics
// if that write fails (the board keeps the change).
[[nodiscard]] std::optional<RangeError> timed_step(GameRecord& record, std::int8_t player, std::int8_t row,
                                                   std::int8_t col, std::int8_t dir, bool grow);

}  // namespace quorvels::game
