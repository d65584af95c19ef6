/*
 * Turns opponent names into a kind and a strength, writes them back as text, and builds the player
 * they stand for. Parsing bounds the strength; building passes it on without checking it again, so
 * a PlayerName put together by hand has to keep to the same limits. The random player is defined
 * here too, as a thin wrapper around the game core's own.
 */
#include "game/players/player_names.h"

#include <charconv>

#include "game/players/alphabeta.h"
#include "game/players/greedy.h"
#include "game/players/uct.h"

namespace quorvels::game::players {
namespace {

// One thread: a random ply costs less than handing it out.
class RandomBatchPlayer final : public BatchPlayer {
public:
    RandomBatchPlayer() : BatchPlayer(1) {}

    void play(std::span<const Position> positions, std::uint32_t horizon, const GameStreams& streams,
              std::int16_t* plies) override {
        for (std::size_t i = 0; i < positions.size(); ++i) {
            GameDraws draws = streams.of(i);
            plies[i] = end_of(positions[i], horizon) == End::None
                           ? static_cast<std::int16_t>(random_.choose(positions[i], horizon, draws))
                           : kGrow;
        }
    }

private:
    int choose_on(unsigned, const Position& position, std::uint32_t horizon, GameDraws& draws) noexcept override {
        return random_.choose(position, horizon, draws);
    }
    // With one thread chooses_in_rounds() is false, so this counts only when choose_round() is
    // called directly.
    std::size_t round_chunk() const noexcept override { return 1024; }

    play::RandomPlayer random_;
};

// from_chars takes no plus sign or space, and the test of its end refuses trailing characters: "8"
// gives 8, while "08", "8x" and "+8" give none. A number too big for 32 bits comes back as an
// error, not wrapped. Since a leading 0 is refused, a result is at least 1.
std::optional<std::uint32_t> number_in(std::string_view text, std::uint32_t most) noexcept {
    if (text.empty() || text.front() == '0') return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value > most) return std::nullopt;
    return value;
}

}  // namespace

std::optional<PlayerName> parse_player_name(std::string_view name) noexcept {
    if (name == "random") return PlayerName{PlayerKind::Random, 0};
    if (name == "greedy") return PlayerName{PlayerKind::Greedy, 0};
    constexpr std::string_view kAlphaBeta = "alphabeta:";
    constexpr std::string_view kMcts = "mcts:";
    if (name.starts_with(kAlphaBeta)) {
        if (auto depth = number_in(name.substr(kAlphaBeta.size()), kMostDepth)) {
            return PlayerName{PlayerKind::AlphaBeta, *depth};
        }
    } else if (name.starts_with(kMcts)) {
        if (auto simulations = number_in(name.substr(kMcts.size()), kMostSimulations)) {
            return PlayerName{PlayerKind::Mcts, *simulations};
        }
    }
    return std::nullopt;
}

std::string player_name(const PlayerName& player) {
    switch (player.kind) {
        case PlayerKind::Random: return "random";
        case PlayerKind::Greedy: return "greedy";
        case PlayerKind::AlphaBeta: return "alphabeta:" + std::to_string(player.strength);
        case PlayerKind::Mcts: break;
    }
    return "mcts:" + std::to_string(player.strength);
}

std::unique_ptr<BatchPlayer> make_player(const PlayerName& player, unsigned threads) {
    switch (player.kind) {
        // The thread count is ignored here: the random player runs on one.
        case PlayerKind::Random: return std::make_unique<RandomBatchPlayer>();
        case PlayerKind::Greedy: return std::make_unique<GreedyPlayer>(threads);
        case PlayerKind::AlphaBeta:
            return std::make_unique<AlphaBetaPlayer>(static_cast<int>(player.strength), threads);
        case PlayerKind::Mcts: break;
    }
    return std::make_unique<UctPlayer>(UctSettings{player.strength, kDefaultExploration}, threads);
}

}  // namespace quorvels::game::players
