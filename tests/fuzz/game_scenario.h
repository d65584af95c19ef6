// One scenario of the batched game against the plain model: a kernel form,
// a setup and a run of resets and steps, every choice taken from a Source (fuzz input, or
// a seeded generator for the self-check). After every call both must agree
// on success, on every game's state and on every output; a call that fails
// must leave the batch exactly as it was; and the same games split in two
// batches (the second drawing as games k and on) must play the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "check.h"
#include "game/batch/integer_column.h"
#include "game/batch/kernel_forms.h"
#include "game/play/game_batch.h"
#include "game_model.h"

namespace quorvels_fuzz {

namespace play = quorvels::game::play;
namespace batch = quorvels::game::batch;
using quorvels::game::Board;
using quorvels::game::Cell;

// Where the choices come from.
class Source {
public:
    virtual ~Source() = default;
    virtual std::uint64_t bits() = 0;
    virtual bool exhausted() = 0;
    // From lo to hi, both included.
    std::int64_t range(std::int64_t lo, std::int64_t hi) {
        // The remainder by the span picks the value: range(1, 4) with bits 10 gives 1 + 10 % 4 =
        // 3.
        const auto span = static_cast<std::uint64_t>(hi - lo) + 1;
        return lo + static_cast<std::int64_t>(span == 0 ? bits() : bits() % span);
    }
    // True for the lowest value, so a source that returns zeros answers yes every time.
    bool chance(int one_in) { return range(0, one_in - 1) == 0; }
};

// The test Player: skips one word of the game's draws, then a uniform legal ply.
class SkippingPlayer final : public play::Player {
public:
    int choose(const play::Position& position, std::uint32_t horizon, play::GameDraws& draws) noexcept override {
        // The player may be asked only while the game is running and below its horizon, the same
        // condition under which the model asks for a reply.
        FUZZ_CHECK(position.plies < horizon &&
                   !play::is_over(play::frogs_of<batch::KernelForm::Portable>(position.board), position.to_move));
        // The unused word shows whether the batch counts what a player draws; Model::reply adds
        // the same extra word.
        draws.next();
        // Uses the portable form whatever form is under test, so a fault in another form cannot
        // hide in the player. The order of its plies must be that of legal_plies.
        const play::LegalPlies<batch::KernelForm::Portable> plies(position.board, position.to_move);
        return plies.ply(draws.below(plies.count()));
    }
};

// Mixes the side and every cell in order, then folds high bits into the low ones, because the
// choices are made by remainders. The same board and side give the same hash in the batch, the
// halves and the model.
inline std::uint64_t board_hash(const Board& board, int side) {
    std::uint64_t h = 0x9E3779B97F4A7C15u * static_cast<std::uint64_t>(side);
    for (Cell c : board.cells) h = (h ^ static_cast<std::uint8_t>(c)) * 0x100000001B3u;
    return h ^ (h >> 29);
}

// The Rounds opponent's choice: a function of the game and its board, a
// legal ply mostly, any id now and then, and a failure at one game.
struct ChooserRule {
    // -1 matches no game, so the rule then has no failure.
    std::int64_t failing_game = -1;  // global index
    int failure = 0;                 // 0: no choice, 1: id 513, 2: id -1, 3: 2**64 - 1 (-1 in a uint64 column)
    int any_id_one_in = 0;

    // Depends on its arguments and the rule alone. The model asks game by game and the batch in
    // rounds, and both must get the same answer whatever the order or number of calls.
    std::optional<std::int64_t> operator()(std::size_t game, const Board& board, int side) const {
        if (static_cast<std::int64_t>(game) == failing_game) {
            if (failure == 0) return std::nullopt;
            // Failures 2 and 3 both give -1 here; RulePlayer tells them apart by the type of its
            // column.
            return failure == 1 ? 513 : -1;
        }
        const std::uint64_t h = board_hash(board, side);
        if (any_id_one_in > 0 && h % static_cast<std::uint64_t>(any_id_one_in) == 0) {
            // Any id from 0 to 512, so it may be a move that leaves the board as it is, which must
            // still be accepted as a ply.
            return static_cast<std::int64_t>((h >> 20) % 513);
        }
        // The list holds at least the grow, so the remainder is never taken by zero.
        const auto plies = quorvels_model::legal_plies(board, side);
        return plies[(h >> 7) % plies.size()];
    }
};

// Answers a round for many games at once by the rule that the model uses, and checks on the way
// what the batch shows to such an opponent.
class RulePlayer final : public play::RoundPlayer {
public:
    RulePlayer(ChooserRule rule, bool float_planes) : rule_(rule), float_planes_(float_planes) {}

    std::optional<batch::IntegerColumn> choose(const play::GameBatch& games, std::span<const std::uint32_t> which,
                                               int side) override {
        FUZZ_CHECK(!which.empty());
        // What a callable opponent is shown: the planes and masks of those games from its side.
        const std::size_t bytes = games.observation_bytes();
        // One packed row per listed game: row k belongs to game which[k], not to game k.
        std::vector<unsigned char> planes(which.size() * bytes);
        std::vector<unsigned char> masks(which.size() * 513);
        games.observe(which, side, {planes.data(), static_cast<std::ptrdiff_t>(bytes)});
        games.legal_masks(which, side, {masks.data(), 513});
        // The ids live in a member because the returned column points into them; they stay valid
        // until the next call refills the vector.
        ids_.assign(which.size(), 0);
        for (std::size_t k = 0; k < which.size(); ++k) {
            // The indices must rise strictly, so no game is asked twice in a round.
            FUZZ_CHECK(k == 0 || which[k] > which[k - 1]);
            const Board& board = games.boards()[which[k]];
            FUZZ_CHECK(quorvels_model::planes(board, side, float_planes_) ==
                       std::vector<unsigned char>(planes.begin() + static_cast<std::ptrdiff_t>(k * bytes),
                                                  planes.begin() + static_cast<std::ptrdiff_t>((k + 1) * bytes)));
            FUZZ_CHECK(quorvels_model::mask(board, side) ==
                       std::vector<unsigned char>(masks.begin() + static_cast<std::ptrdiff_t>(k * 513),
                                                  masks.begin() + static_cast<std::ptrdiff_t>((k + 1) * 513)));
            // The rule works with global indices, so the second half, whose games start at `cut`,
            // gets the same answers as the whole batch.
            const auto id = rule_(games.first_game() + which[k], board, side);
            // One game without a choice fails the whole round.
            if (!id) return std::nullopt;
            ids_[k] = *id;
        }
        ++calls;
        // The third failure: -1 read as uint64, 2**64 - 1.
        return batch::IntegerColumn{reinterpret_cast<const unsigned char*>(ids_.data()), 8,
                                    rule_.failure == 3 ? batch::IntegerType::U64 : batch::IntegerType::I64, false};
    }

    int calls = 0;

private:
    ChooserRule rule_;
    bool float_planes_;
    std::vector<std::int64_t> ids_;
};

// The batched game with the boards it owns.
struct Batch {
    // The games play on this vector and call this player by address, so a Batch must stay where it
    // was built and the vector must not be resized. `games` comes last in order to be destroyed
    // first.
    std::vector<Board> boards;
    SkippingPlayer player;
    std::unique_ptr<play::GameBatch> games;

    Batch(std::size_t n, const play::GameSetup& setup, std::uint64_t key, std::uint64_t first_game,
          batch::PlaneValue planes)
        : boards(n) {
        games = std::make_unique<play::GameBatch>(boards, setup, key, first_game, &player);
        games->set_plane_value(planes);
    }

    // A copy of `other` made by the copy constructor, or from its cells and
    // its state's bytes (as a pickle rebuilds it).
    Batch(const Batch& other, bool through_bytes) : boards(other.boards) {
        if (through_bytes) {
            // Key 0 is a placeholder that the state's bytes replace; check_same_games later
            // compares the key with the model's.
            games = std::make_unique<play::GameBatch>(boards, other.games->setup(), 0, other.games->first_game(), &player);
            games->set_plane_value(other.games->plane_value());
            const std::vector<unsigned char> bytes = other.games->state_bytes();
            // set_state_bytes returns an error on refusal, so success is an empty result. Writing
            // the state out again must give the same bytes.
            FUZZ_CHECK(!games->set_state_bytes(bytes));
            FUZZ_CHECK(games->state_bytes() == bytes);
            // Bytes that are not a state change nothing.
            std::vector<unsigned char> bad = bytes;
            // A side is 1 or 2, so 3 must be refused. The second try is also one byte short, and
            // after both the state must be unchanged.
            bad[1 + 8 + 1 + 8] = 3;  // game 0's side to move
            FUZZ_CHECK(games->set_state_bytes(bad) && games->state_bytes() == bytes);
            bad.pop_back();
            FUZZ_CHECK(games->set_state_bytes(bad) && games->state_bytes() == bytes);
        } else {
            games = std::make_unique<play::GameBatch>(*other.games, boards, &player);
        }
        for (std::size_t i = 0; i < boards.size(); ++i) {
            // The spare word matters only after an odd number of draws; with an even number the
            // next draw needs a new block, so the copies may differ there.
            FUZZ_CHECK(games->spare_words()[i] == other.games->spare_words()[i] || games->state().draws[i] % 2 == 0);
        }
    }

    struct Saved {
        std::vector<Board> boards;
        play::GameState state;
    };
    Saved save() const { return {boards, games->state()}; }
    // Compares every cell and every part of the state, so a failed call that moved one game or
    // took one word is noticed.
    bool same(const Saved& saved) const {
        const play::GameState now = games->state();
        return boards.size() == saved.boards.size() &&
               std::memcmp(boards.data(), saved.boards.data(), boards.size() * sizeof(Board)) == 0 &&
               now.to_move == saved.state.to_move && now.plies == saved.state.plies &&
               now.draws == saved.state.draws && now.flags == saved.state.flags && now.key == saved.state.key &&
               now.started == saved.state.started;
    }
};

// Game k of the batch is held against game first + k of the model; the right half passes its cut
// as `first`.
inline void check_same_games(const Batch& core, const quorvels_model::Model& model, std::size_t first = 0) {
    const auto games = model.games();
    const play::GameState state = core.games->state();
    for (std::size_t k = 0; k < core.boards.size(); ++k) {
        const auto& g = games[first + k];
        FUZZ_CHECK(core.boards[k].cells == g.board.cells);
        FUZZ_CHECK(state.to_move[k] == g.to_move);
        FUZZ_CHECK(state.plies[k] == g.plies);
        FUZZ_CHECK(state.draws[k] == g.draws);
        const std::uint8_t flags = (g.restart_next ? play::GameBatch::kRestartNext : 0) |
                                   (g.finished ? play::GameBatch::kFinished : 0);
        FUZZ_CHECK(state.flags[k] == flags);
        // A game that has taken an odd number of words keeps the second word of their last block.
        if (g.draws % 2 == 1) {
            FUZZ_CHECK(core.games->spare_words()[k] ==
                       play::game_word(state.key, core.games->first_game() + k, g.draws));
        }
    }
    FUZZ_CHECK(state.key == model.key());
}

// Style 0 takes the four codes evenly. Style 1 leaves 13 of 16 cells empty on average. Style 2
// makes 12 of 16 lily pads and spreads the rest over the four codes.
inline Board random_opening(Source& source) {
    Board board;
    const int style = static_cast<int>(source.range(0, 2));
    for (Cell& c : board.cells) {
        // Mostly empty boards with some frogs; now and then dense ones that end at once.
        const std::int64_t r = source.range(0, 15);
        c = style == 0 ? static_cast<Cell>(r % 4)
                       : r == 0 ? Cell::RedFrog : r == 1 ? Cell::BlueFrog : r == 2 ? Cell::LilyPad : Cell::Empty;
        if (style == 2) c = r < 12 ? Cell::LilyPad : static_cast<Cell>(r % 4);
    }
    return board;
}

// The whole scenario in one kernel form that this machine runs.
inline void run_scenario(Source& source) {
    // The form is set before any batch is built and stays for the whole scenario; one that the
    // machine cannot run is replaced by the portable form.
    const auto form = static_cast<batch::KernelForm>(source.range(0, batch::kKernelFormCount - 1));
    batch::use_kernel_form(batch::machine_runs(form) ? form : batch::KernelForm::Portable);
    quorvels_model::Setup model_setup;
    play::GameSetup setup;
    const std::size_t n = static_cast<std::size_t>(source.range(1, 12));
    if (source.chance(3)) {
        const auto count = source.range(1, 4);
        for (std::int64_t k = 0; k < count; ++k) model_setup.openings.push_back(random_opening(source));
    } else {
        // 32 frogs a side fill all 64 cells, the largest count that the random placement can take.
        model_setup.frogs = static_cast<int>(source.chance(4) ? source.range(1, 32) : source.range(1, 4));
    }
    model_setup.first_player = static_cast<int>(source.range(1, 2));
    // Short horizons make truncation, and horizons that fall between a ply and its reply, come up
    // often.
    model_setup.horizon = static_cast<std::uint32_t>(source.chance(3) ? source.range(1, 6) : source.range(1, 60));
    // Quarter steps from -2 to 2, so the shaping can also punish a growing lead.
    model_setup.shaping = source.chance(2) ? 0.0 : static_cast<double>(source.range(-8, 8)) / 4.0;
    model_setup.opponent = static_cast<quorvels_model::Opponent>(source.range(0, 3));
    model_setup.agent = static_cast<int>(source.range(1, 2));
    model_setup.mode = static_cast<quorvels_model::Mode>(source.range(0, 2));
    model_setup.float_planes = source.chance(2);
    setup.rules = {model_setup.frogs, model_setup.openings, model_setup.first_player, model_setup.horizon,
                   model_setup.shaping};
    // Cast by number, so the model's enumerators must keep the same order as those of the batched
    // game.
    setup.opponent = static_cast<play::OpponentKind>(model_setup.opponent);
    setup.agent_player = model_setup.agent;
    setup.autoreset = static_cast<play::Autoreset>(model_setup.mode);
    // Every setup drawn above must be accepted. Openings that are all over already pass here too;
    // it is the reset that then has to fail in both.
    FUZZ_CHECK(!play::setup_error(setup));
    const batch::PlaneValue planes = model_setup.float_planes ? batch::PlaneValue::Float32 : batch::PlaneValue::Byte;
    const std::uint64_t key = source.bits();
    const auto first_game = static_cast<std::uint64_t>(source.chance(2) ? 0 : source.range(0, 1 << 20));

    ChooserRule rule;
    const bool faulty = source.chance(3);
    if (faulty) {
        // The offset may be n, one past the last game, and then the fault is set up but never met.
        rule.failing_game = static_cast<std::int64_t>(first_game) + source.range(0, static_cast<std::int64_t>(n));
        rule.failure = static_cast<int>(source.range(0, 3));
    }
    rule.any_id_one_in = source.chance(2) ? 0 : static_cast<int>(source.range(1, 8));
    const quorvels_model::Chooser chooser = rule;

    quorvels_model::Model model(n, model_setup, key, first_game);
    auto core = std::make_unique<Batch>(n, setup, key, first_game, planes);
    RulePlayer rounds(rule, model_setup.float_planes);
    // The same games cut in two.
    const std::size_t cut = static_cast<std::size_t>(source.range(1, static_cast<std::int64_t>(n)));
    std::optional<Batch> left, right;
    RulePlayer left_rounds(rule, model_setup.float_planes), right_rounds(rule, model_setup.float_planes);
    if (cut < n) {
        left.emplace(cut, setup, key, first_game, planes);
        right.emplace(n - cut, setup, key, first_game + cut, planes);
    }
    // Goes false at the first failed call and stays so: one half may have succeeded where the
    // whole batch was rolled back, and from then on their states cannot be compared.
    bool halves_agree = left.has_value();

    const std::size_t obs_bytes = core->games->observation_bytes();
    // Extra bytes between rows, so a kernel that takes rows as packed writes into the wrong place
    // and the view checks fail.
    const std::size_t pad = static_cast<std::size_t>(source.chance(2) ? 0 : source.range(1, 9));
    const auto obs_stride = static_cast<std::ptrdiff_t>(obs_bytes + pad);
    const auto mask_stride = static_cast<std::ptrdiff_t>(513 + pad);
    std::vector<unsigned char> obs(n * static_cast<std::size_t>(obs_stride));
    std::vector<unsigned char> masks(n * static_cast<std::size_t>(mask_stride));
    std::vector<unsigned char> final_obs(n * obs_bytes);

    // Run after each successful call for all games, also those not reset or already finished, so
    // every row must show the current board.
    const auto check_views = [&](const quorvels_model::Model& m) {
        const auto games = m.games();
        for (std::size_t i = 0; i < n; ++i) {
            const Board& board = games[i].board;
            const unsigned char* row = obs.data() + static_cast<std::ptrdiff_t>(i) * obs_stride;
            FUZZ_CHECK(quorvels_model::planes(board, m.viewer(i), model_setup.float_planes) ==
                       std::vector<unsigned char>(row, row + obs_bytes));
            const unsigned char* mask_row = masks.data() + static_cast<std::ptrdiff_t>(i) * mask_stride;
            FUZZ_CHECK(quorvels_model::mask(board, m.viewer(i)) == std::vector<unsigned char>(mask_row, mask_row + 513));
        }
    };

    const int calls = static_cast<int>(source.range(1, 40));
    for (int call = 0; call < calls && !source.exhausted(); ++call) {
        // Now and then the games go on in a copy, made one way or the other.
        if (source.chance(10)) {
            // The old batch is destroyed once the copy is made, so a copy must not go on using the
            // old one's boards or player.
            core = std::make_unique<Batch>(*core, source.chance(2));
        }
        const Batch::Saved before = core->save();
        // The first call is a reset. If it fails, a later step meets games that were never
        // started, and both sides must refuse it.
        const bool is_reset = call == 0 || source.chance(8);
        bool core_ok = false;
        bool model_ok = false;
        if (is_reset) {
            std::vector<std::uint8_t> where(n);
            for (auto& w : where) w = source.chance(2) ? 1 : 0;
            const bool masked = source.chance(2);
            std::optional<std::uint64_t> new_key;
            if (source.chance(2)) new_key = source.bits();
            const auto failure = core->games->reset(masked ? where.data() : nullptr, new_key,
                                                   {obs.data(), obs_stride}, {masks.data(), mask_stride}, &rounds);
            core_ok = !failure;
            model_ok = model.reset(masked ? &where : nullptr, new_key, chooser);
            if (halves_agree) {
                // The halves get null views, so this also covers a reset without observations and
                // masks. The right half's mask starts at the cut.
                const bool l = !left->games->reset(masked ? where.data() : nullptr, new_key, {nullptr, 0},
                                                   {nullptr, 0}, &left_rounds);
                const bool r = !right->games->reset(masked ? where.data() + cut : nullptr, new_key, {nullptr, 0},
                                                    {nullptr, 0}, &right_rounds);
                halves_agree = l && r && core_ok;
            }
        } else {
            std::vector<std::int64_t> actions(n);
            const auto games = model.games();
            for (std::size_t i = 0; i < n; ++i) {
                // Legal plies keep the games moving; one action in six is any valid id, which may
                // change nothing but still counts as a ply.
                const auto plies = quorvels_model::legal_plies(games[i].board, model.viewer(i));
                actions[i] = source.chance(6) ? source.range(0, 512)
                                              : plies[static_cast<std::size_t>(source.range(0, static_cast<std::int64_t>(plies.size()) - 1))];
            }
            if (source.chance(25)) {
                // 65536 is here because its low 16 bits are 0, a valid id: a kernel that cuts
                // values before checking them would accept it.
                const std::int64_t bad[] = {-1, 513, INT64_MIN, INT64_MAX, 1 << 16};
                actions[static_cast<std::size_t>(source.range(0, static_cast<std::int64_t>(n) - 1))] =
                    bad[source.range(0, 4)];
            }
            // The ids in one of three integer types.
            const int type = static_cast<int>(source.range(0, 2));
            std::vector<std::int16_t> narrow(n);
            for (std::size_t i = 0; i < n; ++i) narrow[i] = static_cast<std::int16_t>(actions[i]);
            // int16 is used only if every id survives the narrowing. 65536 would become 0, so such
            // a column falls back to int64.
            bool fits = true;
            for (std::size_t i = 0; i < n; ++i) fits &= narrow[i] == actions[i];
            const bool as_int16 = type == 1 && fits;
            const batch::IntegerColumn column =
                as_int16 ? batch::IntegerColumn{reinterpret_cast<const unsigned char*>(narrow.data()), 2,
                                                batch::IntegerType::I16, false}
                         : batch::IntegerColumn{reinterpret_cast<const unsigned char*>(actions.data()), 8,
                                                type == 2 ? batch::IntegerType::U64 : batch::IntegerType::I64, false};
            // As uint64, a negative id is a huge one: both are refused.
            std::vector<double> rewards(n, -7.0);
            std::vector<std::uint8_t> terminated(n, 9), truncated(n, 9);
            std::vector<std::int8_t> outcomes(n, 9);
            std::fill(final_obs.begin(), final_obs.end(), 0xAB);
            const play::StepOutputs outputs{rewards.data(),
                                            terminated.data(),
                                            truncated.data(),
                                            outcomes.data(),
                                            {obs.data(), obs_stride},
                                            {masks.data(), mask_stride},
                                            {final_obs.data(), static_cast<std::ptrdiff_t>(obs_bytes)}};
            const auto failure = core->games->step(column, outputs, &rounds);
            core_ok = !failure;
            quorvels_model::Results results;
            model_ok = model.step(actions, chooser, results);
            // A fault blamed on an action must name a game whose own id is out of range; a bad id
            // from the opponent must not be reported this way.
            if (failure && failure->fault == play::Fault::BadAction) {
                FUZZ_CHECK(actions[failure->index] < 0 || actions[failure->index] > 512);
            }
            if (core_ok && model_ok) {
                for (std::size_t i = 0; i < n; ++i) {
                    // Bytes are compared, not values, so the reward must match to the last bit,
                    // and 0.0 differs from -0.0.
                    FUZZ_CHECK(std::memcmp(&rewards[i], &results.rewards[i], sizeof(double)) == 0);
                    FUZZ_CHECK(terminated[i] == results.terminated[i]);
                    FUZZ_CHECK(truncated[i] == results.truncated[i]);
                    FUZZ_CHECK(outcomes[i] == results.outcomes[i]);
                    const unsigned char* row = final_obs.data() + i * obs_bytes;
                    if (results.final_boards[i]) {
                        FUZZ_CHECK(quorvels_model::planes(*results.final_boards[i], results.final_viewers[i],
                                                          model_setup.float_planes) ==
                                   std::vector<unsigned char>(row, row + obs_bytes));
                    } else {
                        // The row of a game that did not end, or ended in another mode than
                        // SameStep, must be left untouched.
                        for (std::size_t b = 0; b < obs_bytes; ++b) FUZZ_CHECK(row[b] == 0xAB);
                    }
                }
            }
            if (halves_agree) {
                std::vector<double> r(n);
                std::vector<std::uint8_t> t(n), u(n);
                std::vector<std::int8_t> o(n);
                // Both halves write into shared arrays, the right one from the cut on, so the
                // result can be compared with the whole batch in one go. The empty views leave out
                // observations and masks.
                const play::StepOutputs left_out{r.data(), t.data(), u.data(), o.data(), {}, {}, {}};
                const play::StepOutputs right_out{r.data() + cut, t.data() + cut, u.data() + cut, o.data() + cut,
                                                  {}, {}, {}};
                // The column starts `cut` values further on: with a cut of 3 and int16 ids that is
                // 6 bytes.
                const batch::IntegerColumn right_column{column.data + static_cast<std::ptrdiff_t>(cut) * column.stride,
                                                        column.stride, column.type, false};
                const bool l = !left->games->step(column, left_out, &left_rounds);
                const bool rr = !right->games->step(right_column, right_out, &right_rounds);
                halves_agree = l && rr && core_ok;
                if (halves_agree) {
                    FUZZ_CHECK(std::memcmp(r.data(), rewards.data(), n * sizeof(double)) == 0);
                    FUZZ_CHECK(t == terminated && u == truncated && o == outcomes);
                }
            }
        }
        FUZZ_CHECK(core_ok == model_ok);
        // The views are not checked after a failure, only the games: the batch must equal the copy
        // saved before this call.
        if (!core_ok) {
            FUZZ_CHECK(core->same(before));
        } else {
            check_views(model);
        }
        // Also run after a failed call, as the model has rolled itself back and both must stand at
        // the same state again.
        check_same_games(*core, model);
        if (halves_agree) {
            check_same_games(*left, model, 0);
            check_same_games(*right, model, cut);
        }
    }
}

}  // namespace quorvels_fuzz
