// The greedy player: the ply that leaves the most (own frogs - other frogs),
// ties drawn uniformly.
#pragma once

#include <cstdint>

#include "game/players/player.h"

namespace quorvels::game::players {

// The greedy ply of the side to move. Every move adds one own frog and takes
// none, so the moves tie with one another and only the grow is played out.
// One word of the draws when there is a tie, none otherwise.
std::int16_t greedy_ply(const Position& position, GameDraws& draws) noexcept;

class GreedyPlayer final : public BatchPlayer {
public:
    explicit GreedyPlayer(unsigned threads = 1) : BatchPlayer(threads) {}

    void play(std::span<const Position> positions, std::uint32_t horizon, const GameStreams& streams,
              std::int16_t* plies) override;

private:
    int choose_on(unsigned thread, const Position& position, std::uint32_t horizon, GameDraws& draws) noexcept override;
    std::size_t round_chunk() const noexcept override { return 256; }
};

}  // namespace quorvels::game::players
