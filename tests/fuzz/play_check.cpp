// The deterministic self-check of the batched game: the generator's known
// answers, the openings' spread, and the scenarios of the fuzz harness from
// a fixed seed. Exits 0 when every check holds; a failed one aborts.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "game/play/game_draws.h"
#include "game_scenario.h"

namespace {

namespace play = quorvels::game::play;
namespace batch = quorvels::game::batch;

// SplitMix64: the choices of a scenario, from a seed.
class SeededSource final : public quorvels_fuzz::Source {
public:
    explicit SeededSource(std::uint64_t seed) : state_(seed) {}
    std::uint64_t bits() override {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    bool exhausted() override { return false; }

private:
    std::uint64_t state_;
};

void check_known_answers() {
    // Philox4x32-10's published known answers.
    FUZZ_CHECK((batch::philox4x32_10({0, 0, 0, 0}, 0) ==
                batch::PhiloxBlock{0x6627e8d5u, 0xe169c58du, 0xbc57ac4cu, 0x9b00dbd8u}));
    FUZZ_CHECK((batch::philox4x32_10({0x243f6a88u, 0x85a308d3u, 0x13198a2eu, 0x03707344u}, 0x299f31d0a4093822u) ==
                batch::PhiloxBlock{0xd16cfe09u, 0x94fdccebu, 0x5001e420u, 0x24126ea1u}));
    // Game 0's first words under key 0 are that block's halves; game 0x85a308d3243f6a88's
    // words 2 * 0x0370734413198a2e and the next the second block's.
    FUZZ_CHECK(play::game_word(0, 0, 0) == 0xe169c58d6627e8d5u);
    FUZZ_CHECK(play::game_word(0, 0, 1) == 0x9b00dbd8bc57ac4cu);
    FUZZ_CHECK(play::game_word(0x299f31d0a4093822u, 0x85a308d3243f6a88u, 2 * 0x0370734413198a2eu + 1) ==
               0x24126ea15001e420u);
}

// Random openings put every frog on each cell about equally often.
void check_opening_spread() {
    constexpr std::size_t kGames = 16384;
    for (int frogs : {1, 2, 9, 32}) {
        std::vector<quorvels::game::Board> boards(kGames);
        play::GameSetup setup;
        setup.rules.frogs = frogs;
        setup.opponent = play::OpponentKind::SelfPlay;
        play::GameBatch games(boards, setup, 7);
        FUZZ_CHECK(!games.reset(nullptr, std::nullopt, {}, {}));
        std::array<std::array<double, 64>, 2> seen{};
        for (const auto& board : boards) {
            int red = 0, blue = 0;
            for (std::size_t c = 0; c < 64; ++c) {
                red += board.cells[c] == quorvels::game::Cell::RedFrog;
                blue += board.cells[c] == quorvels::game::Cell::BlueFrog;
                if (board.cells[c] == quorvels::game::Cell::RedFrog) seen[0][c] += 1;
                if (board.cells[c] == quorvels::game::Cell::BlueFrog) seen[1][c] += 1;
            }
            FUZZ_CHECK(red == frogs && blue == frogs);
        }
        if (frogs == 32) continue;
        const double expected = static_cast<double>(kGames) * frogs / 64.0;
        for (const auto& colour : seen) {
            for (double count : colour) FUZZ_CHECK(count > 0.75 * expected && count < 1.25 * expected);
        }
    }
}

// Red's one frog beside blue's, every other cell a lily pad: blue, moving
// first, has only its grow, which takes red's frog and ends the game; any
// other id changes nothing and the game goes on. An opponent that grows
// `kills` times and then plays id 0: the game starts at its 100th draw, and
// not at all after 100 grows, when the reset changes nothing.
class GrowingOpponent final : public play::RoundPlayer {
public:
    explicit GrowingOpponent(int kills) : kills_(kills) {}
    std::optional<batch::IntegerColumn> choose(const play::GameBatch&, std::span<const std::uint32_t> games,
                                               int side) override {
        FUZZ_CHECK(games.size() == 1 && side == 2);
        id_ = calls_++ < kills_ ? play::kGrow : 0;
        return batch::IntegerColumn{reinterpret_cast<const unsigned char*>(&id_), 0, batch::IntegerType::I64, false};
    }
    int calls_ = 0;

private:
    int kills_;
    std::int64_t id_ = 0;
};

void check_opening_tries() {
    quorvels::game::Board opening;
    opening.cells.fill(quorvels::game::Cell::LilyPad);
    opening.cells[0] = quorvels::game::Cell::RedFrog;
    opening.cells[1] = quorvels::game::Cell::BlueFrog;
    play::GameSetup setup;
    setup.rules.openings = {opening};
    setup.rules.first_player = 2;
    setup.opponent = play::OpponentKind::Rounds;
    for (const int kills : {99, 100}) {
        std::vector<quorvels::game::Board> boards(1);
        play::GameBatch games(boards, setup, 5);
        GrowingOpponent opponent(kills);
        const auto failure = games.reset(nullptr, std::nullopt, {}, {}, &opponent);
        FUZZ_CHECK(opponent.calls_ == std::min(kills + 1, 100));
        if (kills == 99) {
            FUZZ_CHECK(!failure && games.started() && games.plies()[0] == 1 && games.to_move()[0] == 1);
            FUZZ_CHECK(games.state().draws[0] == 100 && boards[0].cells == opening.cells);
        } else {
            FUZZ_CHECK(failure && failure->fault == play::Fault::NoOpening && !games.started());
            FUZZ_CHECK(games.state().draws[0] == 0 && games.plies()[0] == 0 && games.to_move()[0] == 2);
        }
    }
    // The random opponent always grows there: no game can start.
    setup.opponent = play::OpponentKind::Random;
    std::vector<quorvels::game::Board> boards(3);
    play::GameBatch games(boards, setup, 5);
    const auto failure = games.reset(nullptr, std::nullopt, {}, {});
    FUZZ_CHECK(failure && failure->fault == play::Fault::NoOpening && !games.started());
}

// Replies given round by round; a round without one is a failure.
class ScriptedOpponent final : public play::RoundPlayer {
public:
    explicit ScriptedOpponent(std::vector<std::vector<std::int64_t>> rounds) : rounds_(std::move(rounds)) {}
    std::optional<batch::IntegerColumn> choose(const play::GameBatch&, std::span<const std::uint32_t> games,
                                               int) override {
        if (next_ == rounds_.size()) return std::nullopt;
        const std::vector<std::int64_t>& ids = rounds_[next_++];
        FUZZ_CHECK(ids.size() == games.size());
        return batch::IntegerColumn{reinterpret_cast<const unsigned char*>(ids.data()), 8, batch::IntegerType::I64,
                                    false};
    }

private:
    std::vector<std::vector<std::int64_t>> rounds_;
    std::size_t next_ = 0;
};

// A failed call gives each game back the draws it had, the spare word of a
// Philox block included: game 0 takes words 1 and 2 (a new block) in a reset
// that then fails, and must be left with word 1 still to come.
void check_draws_after_a_failure() {
    quorvels::game::Board opening;
    opening.cells.fill(quorvels::game::Cell::LilyPad);
    opening.cells[0] = quorvels::game::Cell::RedFrog;
    opening.cells[1] = quorvels::game::Cell::BlueFrog;
    quorvels::game::Board other = opening;
    other.cells[0] = quorvels::game::Cell::Empty;
    other.cells[8] = quorvels::game::Cell::RedFrog;
    play::GameSetup setup;
    setup.rules.openings = {opening, other};
    setup.rules.first_player = 2;
    setup.opponent = play::OpponentKind::Rounds;
    std::vector<quorvels::game::Board> boards(2);
    play::GameBatch games(boards, setup, 11);
    ScriptedOpponent first({{0, 0}});  // no-ops: both games start at their first draw
    FUZZ_CHECK(!games.reset(nullptr, std::nullopt, {}, {}, &first));
    FUZZ_CHECK(games.state().draws[0] == 1 && games.spare_words()[0] == play::game_word(11, 0, 1));
    ScriptedOpponent failing({{play::kGrow, 0}});  // game 0 grows, red's frog is taken, a redraw; then no reply
    const auto failure = games.reset(nullptr, std::nullopt, {}, {}, &failing);
    FUZZ_CHECK(failure && failure->fault == play::Fault::ReplyFailed);
    FUZZ_CHECK(games.state().draws[0] == 1 && games.spare_words()[0] == play::game_word(11, 0, 1));
}

// A RoundPlayer that throws: the step undoes the agent's plies and the
// exception goes on to the caller.
class ThrowingOpponent final : public play::RoundPlayer {
public:
    std::optional<batch::IntegerColumn> choose(const play::GameBatch&, std::span<const std::uint32_t>, int) override {
        throw std::runtime_error("no reply");
    }
};

void check_throwing_opponent() {
    play::GameSetup setup;
    setup.opponent = play::OpponentKind::Rounds;
    std::vector<quorvels::game::Board> boards(8);
    play::GameBatch games(boards, setup, 3);
    quorvels_fuzz::RulePlayer rule({}, true);
    FUZZ_CHECK(!games.reset(nullptr, std::nullopt, {}, {}, &rule));
    const std::vector<quorvels::game::Board> before = boards;
    const play::GameState state = games.state();
    std::vector<std::int64_t> grows(8, play::kGrow);
    std::vector<double> rewards(8);
    std::vector<std::uint8_t> terminated(8), truncated(8);
    std::vector<std::int8_t> outcomes(8);
    ThrowingOpponent thrower;
    bool thrown = false;
    try {
        games.step({reinterpret_cast<const unsigned char*>(grows.data()), 8, batch::IntegerType::I64, false},
                   {rewards.data(), terminated.data(), truncated.data(), outcomes.data(), {}, {}, {}}, &thrower);
    } catch (const std::runtime_error&) {
        thrown = true;
    }
    const play::GameState after = games.state();
    FUZZ_CHECK(thrown && std::memcmp(before.data(), boards.data(), sizeof(quorvels::game::Board) * 8) == 0);
    FUZZ_CHECK(after.plies == state.plies && after.to_move == state.to_move && after.draws == state.draws);
}

}  // namespace

int main(int argc, char** argv) {
    const long scenarios = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 2000;
    check_known_answers();
    check_opening_spread();
    check_opening_tries();
    check_throwing_opponent();
    check_draws_after_a_failure();
    for (long k = 0; k < scenarios; ++k) {
        SeededSource source(static_cast<std::uint64_t>(k));
        quorvels_fuzz::run_scenario(source);
    }
    std::printf("play_check: %ld scenarios, every check held\n", scenarios);
    return 0;
}
