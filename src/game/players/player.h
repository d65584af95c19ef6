// A player of the searches: one ply in each of many games at once, on the
// threads of its pool, and also a play::Player, so that the game core's step
// asks it for the replies (a round of games at a time when it has more than
// one thread). Either way a game's ply depends on its position and its own
// draws alone: the same whatever the batch's cut or the number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "game/play/players.h"
#include "game/players/mask_position.h"
#include "game/players/search_draws.h"
#include "game/players/worker_pool.h"

namespace quorvels::game::players {

class BatchPlayer : public play::Player {
public:
    // std::system_error when a thread cannot be started.
    explicit BatchPlayer(unsigned threads) : pool_(threads) {}

    unsigned threads() const noexcept { return pool_.threads(); }

    // plies[i]: a legal ply of positions[i]'s side to move, for each game; a
    // game that has ended (or reached `horizon`) gets the grow, drawing
    // nothing. Game i draws from streams.of(i). One call at a time.
    virtual void play(std::span<const Position> positions, std::uint32_t horizon, const GameStreams& streams,
                      std::int16_t* plies) = 0;

    int choose(const Position& position, std::uint32_t horizon, GameDraws& draws) noexcept final {
        LocalDraws local(draws);
        return choose_on(0, position, horizon, local.draws());
    }
    bool chooses_in_rounds() const noexcept final { return pool_.threads() > 1; }
    void choose_round(std::span<const Position> positions, std::uint32_t horizon, std::span<GameDraws> draws,
                      std::int16_t* ids) noexcept final;

protected:
    // choose() on thread `thread` of the pool (below threads()), in its own
    // scratch space.
    virtual int choose_on(unsigned thread, const Position& position, std::uint32_t horizon,
                          GameDraws& draws) noexcept = 0;
    // The games a thread takes at a time in a round.
    virtual std::size_t round_chunk() const noexcept = 0;

    WorkerPool pool_;
};

}  // namespace quorvels::game::players
