// The players by name, as the envs' opponent argument gives them: "random",
// "greedy", "alphabeta:D" (negamax to D plies) and "mcts:S" (UCT with S
// simulations), each made as a BatchPlayer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "game/players/player.h"

namespace quorvels::game::players {

enum class PlayerKind : std::uint8_t { Random, Greedy, AlphaBeta, Mcts };

struct PlayerName {
    PlayerKind kind;
    std::uint32_t strength;  // alpha-beta's depth, MCTS's simulations; 0 for the others

    bool operator==(const PlayerName&) const = default;
};

inline constexpr std::uint32_t kMostDepth = 8;
inline constexpr std::uint32_t kMostSimulations = 1000000;

// The player a name stands for, or none: the number in decimal digits, no
// sign, no leading zero, in its range.
std::optional<PlayerName> parse_player_name(std::string_view name) noexcept;

// The name that parses to `player`.
std::string player_name(const PlayerName& player);

// The player, its batches on `threads` threads (std::bad_alloc or
// std::system_error when its memory or threads cannot be had). Random plays
// as the game core's RandomPlayer.
std::unique_ptr<BatchPlayer> make_player(const PlayerName& player, unsigned threads = 1);

}  // namespace quorvels::game::players
