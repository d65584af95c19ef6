// The players that choose an opponent's plies. A Player chooses for one game
// at a time, inside the step's pass over the games; a RoundPlayer chooses
// for a round of games at once, between two halves of the step (a Python
// callable, or a search that wants many games together).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "game/batch/integer_column.h"
#include "game/play/game_draws.h"
#include "game/play/game_rules.h"
#include "game/rules/board.h"

namespace quorvels::game::play {

class GameBatch;

class Player {
public:
    Player() = default;
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;
    virtual ~Player() = default;

    // A ply id (0 to 512) for the side to move of `position`, a game that is
    // neither over nor at `horizon`; any randomness from the game's own
    // draws, so that the choice depends on that game alone.
    virtual int choose(const Position& position, std::uint32_t horizon, GameDraws& draws) noexcept = 0;

    // Whether the step hands this player the games that wait for a reply a
    // round at a time (choose_round) rather than one at a time in its pass:
    // for a player that spreads a round over threads of its own.
    virtual bool chooses_in_rounds() const noexcept { return false; }

    // ids[k] = choose(positions[k], horizon, draws[k]) for every k, in any
    // order or at once.
    virtual void choose_round(std::span<const Position> positions, std::uint32_t horizon, std::span<GameDraws> draws,
                              std::int16_t* ids) noexcept {
        for (std::size_t k = 0; k < positions.size(); ++k) {
            ids[k] = static_cast<std::int16_t>(choose(positions[k], horizon, draws[k]));
        }
    }
};

// Uniform among the legal plies, the grow included: index below(k) of the k
// legal plies in the order of LegalPlies, one word of the game's draws.
class RandomPlayer final : public Player {
public:
    template <batch::KernelForm kForm>
    [[gnu::always_inline]] static int choose_random(const Board& board, int side, GameDraws& draws) noexcept {
        const LegalPlies<kForm> plies(board, side);
        return plies.ply(draws.below(plies.count()));
    }

    int choose(const Position& position, std::uint32_t, GameDraws& draws) noexcept override {
        return choose_random<batch::KernelForm::Portable>(position.board, position.to_move, draws);
    }
};

class RoundPlayer {
public:
    RoundPlayer() = default;
    RoundPlayer(const RoundPlayer&) = delete;
    RoundPlayer& operator=(const RoundPlayer&) = delete;
    virtual ~RoundPlayer() = default;

    // One value for each of `games` (indices into the batch, increasing), the
    // plies of `side` there, as a column that stays valid until the next call
    // or the end of the step; the batch checks that each is an id from 0 to
    // 512. None when no choice could be made (the step then undoes itself);
    // the player keeps the reason. The batch reads nothing it wrote before
    // the call again without fetching it anew.
    virtual std::optional<batch::IntegerColumn> choose(const GameBatch& batch, std::span<const std::uint32_t> games,
                                                       int side) = 0;
};

}  // namespace quorvels::game::play
