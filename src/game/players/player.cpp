/*
 * Plays one ply in each of many games by cutting the round into chunks over the pool, each game
 * choosing in its worker's scratch space with its own draws.
 */
#include "game/players/player.h"

namespace quorvels::game::players {

void BatchPlayer::choose_round(std::span<const Position> positions, std::uint32_t horizon, std::span<GameDraws> draws,
                               std::int16_t* ids) noexcept {
    auto work = [&](std::size_t begin, std::size_t end, unsigned thread) noexcept {
        for (std::size_t k = begin; k < end; ++k) {
            LocalDraws local(draws[k]);
            ids[k] = static_cast<std::int16_t>(choose_on(thread, positions[k], horizon, local.draws()));
        }
    };
    pool_.run(positions.size(), round_chunk(), work);
}

}  // namespace quorvels::game::players
