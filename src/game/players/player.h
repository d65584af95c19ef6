// A player of the searches: one ply in each of many games at once, on the
// threads of its pool, and also a play::Player, so that the game core's step
// asks it for the reply of one game at a time. Either way a game's ply
// depends on its position and its own draws alone: the same whatever the
// batch's cut or the number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "game/play/players.h"
#include "game/players/mask_position.h"
#include "game/players/search_draws.h"

namespace quorvels::game::players {

class BatchPlayer : public play::Player {
public:
    // plies[i]: a legal ply of positions[i]'s side to move, for each game; a
    // game that has ended (or reached `horizon`) gets the grow, drawing
    // nothing. Game i draws from streams.of(i). One call at a time.
    virtual void play(std::span<const Position> positions, std::uint32_t horizon, const GameStreams& streams,
                      std::int16_t* plies) = 0;
};

}  // namespace quorvels::game::players
