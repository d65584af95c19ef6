// The alpha-beta player: negamax with alpha-beta pruning to a fixed depth in
// plies. An ended game scores by its end: a win kWinScore less the plies from
// the root (a sooner win is worth more, a later loss less bad), a loss the
// negative of that, a draw or a truncated game 0. A game that has not ended
// at the depth scores by evaluate(). Children are searched best first by
// their evaluation where the depth left is 2 or more. The value is exactly
// plain minimax's over the same scores; ties at the root are drawn uniformly.
#pragma once

#include <cstdint>

#include "game/players/player.h"

namespace quorvels::game::players {

inline constexpr int kWinScore = 1 << 20;
// One frog outweighs any difference of mobility (at most 210 moves a side).
inline constexpr int kFrogScore = 512;

// From the side to move's view: kFrogScore * (own frogs - other frogs) +
// (own moves - other moves), counting the moves that change the board.
int evaluate(const MaskPosition& position) noexcept;

// The score of a game that ended `distance` plies below the root, from its side to move's view.
int ended_score(const MaskPosition& position, End end, int distance) noexcept;

struct AlphaBetaChoice {
    std::int16_t ply;       // the grow in a game that has ended
    int score;              // the position's negamax value for its side to move
    std::uint64_t visited;  // positions scored or expanded, the root included
};

// depth >= 1.
// One word of the draws when the best plies tie, none otherwise.
AlphaBetaChoice alphabeta_choice(const Position& root, int depth, std::uint32_t horizon, GameDraws& draws) noexcept;

class AlphaBetaPlayer final : public BatchPlayer {
public:
    explicit AlphaBetaPlayer(int depth, unsigned threads = 1) : BatchPlayer(threads), depth_(depth) {}

    void play(std::span<const Position> positions, std::uint32_t horizon, const GameStreams& streams,
              std::int16_t* plies) override;

    // play(), with each game's score (scores may be null) and the positions
    // visited in all games.
    std::uint64_t search(std::span<const Position> positions, std::uint32_t horizon, const GameStreams& streams,
                         std::int16_t* plies, int* scores);

    int depth() const noexcept { return depth_; }

private:
    int choose_on(unsigned thread, const Position& position, std::uint32_t horizon, GameDraws& draws) noexcept override;
    std::size_t round_chunk() const noexcept override { return 4; }

    int depth_;
};

}  // namespace quorvels::game::players
