// The UCT player: Monte Carlo tree search with random rollouts, one tree per
// game. A simulation walks down from the root, at each position that has
// tried all its legal plies to the child with the highest
//     mean + exploration * sqrt(ln N / n)
// (mean: the child's average value for the side that chose it; n its visits,
// N the position's), on a tie the one tried last. At the first position
// with a ply not yet tried it tries one of those, drawn uniformly, then plays
// uniformly random legal plies (the grow among them, as the random player
// draws) to the game's end or its horizon, and backs the value up the path:
// the outcome, +1, -1 or 0 by the frogs, for a game that terminated, 0 for a
// truncated one, each node counting it for the side that moved into it. An
// ended position in the tree is valued by its end, without a rollout. The
// ply played is the root's most visited child; ties go to the higher mean,
// then are drawn uniformly. Each simulation adds at most one node, so a game's
// tree never passes simulations + 1 nodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "game/players/player.h"

namespace quorvels::game::players {

// The constant of the formula above for values in [-1, 1].
inline constexpr float kDefaultExploration = 2.0f;

struct UctSettings {
    std::uint32_t simulations;  // at least 1
    float exploration;
};

struct UctNode {
    std::int32_t score;  // the sum of the values backed up through it, for the side that moved into it
    std::uint32_t visits;
    std::uint32_t first_child;   // in the game's block; 0 for none (the root is 0 and no one's child)
    std::uint32_t next_sibling;  // 0 for none
    std::uint32_t parent;
    std::int16_t ply;         // the ply into it
    std::uint16_t children;   // created so far
    std::uint16_t legal;      // legal plies here; kUncounted until the node is first walked through
    std::int8_t ended;        // 1 where the game has ended
    std::int8_t ended_value;  // there: its value for the side to move
};

inline constexpr std::uint16_t kUncounted = 0xFFFF;

struct UctResult {
    std::int16_t ply;     // the grow in a game that has ended
    float value;          // the root's mean value for its side to move (an ended game's value when ended)
    std::uint64_t plies;  // plies played by the search: the walks down the tree and the rollouts
    std::uint32_t nodes;  // nodes of the tree
};

// One game's search in `block`, room for settings.simulations + 1 nodes;
// visits, when not null, gets the root children's visit counts by flat id
// (kActionCount of them, zero for plies not tried).
UctResult uct_search(const Position& root, const UctSettings& settings, std::uint32_t horizon, GameDraws& draws,
                     UctNode* block, std::uint32_t* visits) noexcept;

struct UctTotals {
    std::uint64_t plies;
    std::uint64_t nodes;
};

class UctPlayer final : public BatchPlayer {
public:
    // Reserves every thread's block (std::bad_alloc when it cannot), so that
    // a reply of the step cannot fail.
    explicit UctPlayer(UctSettings settings, unsigned threads = 1) : BatchPlayer(threads), settings_(settings) {
        reserve_blocks(pool_.threads());
    }

    void play(std::span<const Position> positions, std::uint32_t horizon, const GameStreams& streams,
              std::int16_t* plies) override;

    // play(), with the root values and the root visit counts (count rows of
    // kActionCount; either may be null). Each thread searches one game at a
    // time in its block of the node pool, which holds threads *
    // (simulations + 1) nodes, made at construction and kept.
    UctTotals search(std::span<const Position> positions, std::uint32_t horizon, const GameStreams& streams,
                     std::int16_t* plies, float* values, std::uint32_t* visits);

    std::size_t pool_bytes() const noexcept { return nodes_.capacity() * sizeof(UctNode); }

private:
    int choose_on(unsigned thread, const Position& position, std::uint32_t horizon, GameDraws& draws) noexcept override;
    std::size_t round_chunk() const noexcept override { return 1; }
    std::size_t block_size() const noexcept { return std::size_t{settings_.simulations} + 1; }
    void reserve_blocks(unsigned threads);

    UctSettings settings_;
    std::vector<UctNode> nodes_;
};

}  // namespace quorvels::game::players
