// The searches' random draws: each game's own stream of the game core
// (game_draws.h), so that a search's choices depend on the key, the game's
// index and the words the game has taken, not on the other games, the
// threads or how a batch is cut. Here: where a batch of games keeps its
// streams' counts, and the continuous values a search draws from them.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "game/play/game_draws.h"

namespace quorvels::game::players {

using play::GameDraws;

// The streams of a batch of games: game i draws as game first_game + i of
// the key (first_game + games[i] when the batch is some games of a larger
// one), from word taken[i] on, keeping GameDraws' spare word in spare[i].
// The players advance taken and spare as they draw.
struct GameStreams {
    std::uint64_t key;
    std::uint64_t first_game;
    std::uint64_t* taken;
    std::uint64_t* spare;
    const std::uint32_t* games = nullptr;

    GameDraws of(std::size_t i) const noexcept {
        return {key, first_game + (games != nullptr ? games[i] : i), taken[i], spare[i]};
    }
};

// A game's draws in counts of the thread's own for the length of a search,
// put back when it ends: the games' counts lie side by side, and a search
// that draws a word a ply would write the same cache lines from every thread.
class LocalDraws {
public:
    explicit LocalDraws(GameDraws& shared) noexcept
        : shared_(shared),
          taken_(shared.taken()),
          spare_(shared.spare()),
          draws_(shared.key(), shared.game(), taken_, spare_) {}
    LocalDraws(const LocalDraws&) = delete;
    LocalDraws& operator=(const LocalDraws&) = delete;
    ~LocalDraws() { shared_.take_counts(draws_); }

    GameDraws& draws() noexcept { return draws_; }

private:
    GameDraws& shared_;
    std::uint64_t taken_;
    std::uint64_t spare_;
    GameDraws draws_;
};

// Uniform in [0, 1), 53 bits of one word.
inline double unit(GameDraws& draws) noexcept { return static_cast<double>(draws.next() >> 11) * 0x1.0p-53; }

// Uniform in (0, 1].
inline double open_unit(GameDraws& draws) noexcept {
    return (static_cast<double>(draws.next() >> 11) + 1.0) * 0x1.0p-53;
}

// A standard normal draw (Box-Muller, one of the pair): two words.
inline double normal(GameDraws& draws) noexcept {
    const double radius = std::sqrt(-2.0 * std::log(open_unit(draws)));
    return radius * std::cos(6.283185307179586 * unit(draws));
}

// A Gamma(shape, 1) draw, shape > 0: Marsaglia and Tsang's rejection method,
// a shape below 1 boosted by U ** (1 / shape).
inline double gamma(GameDraws& draws, double shape) noexcept {
    const bool boosted = shape < 1.0;
    const double d = (boosted ? shape + 1.0 : shape) - 1.0 / 3.0;
    const double c = 1.0 / std::sqrt(9.0 * d);
    double value;
    for (;;) {
        const double x = normal(draws);
        const double v = 1.0 + c * x;
        if (v <= 0.0) continue;
        const double cube = v * v * v;
        if (std::log(open_unit(draws)) < 0.5 * x * x + d - d * cube + d * std::log(cube)) {
            value = d * cube;
            break;
        }
    }
    return boosted ? value * std::pow(open_unit(draws), 1.0 / shape) : value;
}

}  // namespace quorvels::game::players
