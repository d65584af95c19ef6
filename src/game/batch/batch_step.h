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

// A board whose check fails is not touched.
void step_boards(Board* boards, std::size_t count, const ActionColumns& actions, StatusColumn statuses) noexcept;

}  // namespace quorvels::game::batch
