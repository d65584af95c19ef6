// Steps many boards at once: action i on board i, with the checks of step in
// their order and the rules of the game core, writing nothing but the boards
// and the statuses. Runs no Python and may run without the interpreter lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/batch/integer_column.h"
#include "game/rules/board.h"
#include "game/rules/step.h"

namespace quorvels::game::batch {

struct ActionColumns {
    IntegerColumn player;
    IntegerColumn row;
    IntegerColumn col;
    IntegerColumn dir;
    IntegerColumn grow;  // non-zero grows
};

struct StatusColumn {
    unsigned char* data;
    std::ptrdiff_t stride;
};

// The status of a board whose first failing check is `check`: 1 to 4, in the
// order of the checks; 0 is an applied action.
constexpr std::int8_t failed_check_status(RangeCheck check) noexcept {
    return static_cast<std::int8_t>(1 + static_cast<int>(check));
}

// A board whose check fails is not touched.
void step_boards(Board* boards, std::size_t count, const ActionColumns& actions, StatusColumn statuses) noexcept;

// The statuses beyond the checks of step: an action id outside 0 to 512, and
// a board that the call's `where` left out.
inline constexpr std::int8_t kBadActionStatus = 5;
inline constexpr std::int8_t kSkippedStatus = 6;

// step_boards on the boards whose `where` value is non-zero; the others are
// not touched, not checked and get kSkippedStatus.
void step_boards_where(Board* boards, std::size_t count, const ActionColumns& actions, const IntegerColumn& where,
                       StatusColumn statuses) noexcept;

// Board i takes the action whose flat id is value i of `ids` (64 * row +
// 8 * col + dir a move, 512 the grow) for value i of `players`, with the
// player check first, then kBadActionStatus for an id outside 0 to 512;
// `where` (null: every board) as in step_boards_where.
void step_action_ids(Board* boards, std::size_t count, const IntegerColumn& players, const IntegerColumn& ids,
                     const IntegerColumn* where, StatusColumn statuses) noexcept;

}  // namespace quorvels::game::batch
