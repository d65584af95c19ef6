/*
 * Plays many games side by side, one slot per game in parallel arrays, over boards that the caller
 * owns. reset and step check their input, take a snapshot when the call can fail part way, run the
 * turns and then write the views. A turn is a small state machine: begin_game makes the first half
 * and returns a Stage, and while that asks for an opponent's reply, resume plays it. run_in_pass
 * finishes one game's turn before the next; run_in_rounds collects the waiting games and asks for
 * their replies together. A batch has to be started before its first step.
 */
#include "game/play/game_batch.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <numeric>
#include <utility>

#include "game/batch/actions.h"
#include "game/batch/kernel_forms.h"

namespace quorvels::game::play {
namespace {

// Stride 0 makes every row read the same byte, so one player stands for all boards of a call. The
// column points at the argument itself, which therefore has to outlive it; the callers pass a
// local variable.
batch::IntegerColumn one_player(const std::int8_t& player) noexcept {
    return {reinterpret_cast<const unsigned char*>(&player), 0, batch::IntegerType::I8, false};
}

// The value of an id column at `index` when it is an id from 0 to 512.
std::optional<int> id_at(const batch::IntegerColumn& column, std::size_t index, batch::WideInteger& value) noexcept {
    value = batch::read_wide(column, index);
    const bool negative = value.is_signed && static_cast<std::int64_t>(value.bits) < 0;
    if (negative || value.bits > static_cast<std::uint64_t>(kGrow)) return std::nullopt;
    return static_cast<int>(value.bits);
}

// Every value of `column` as an id into `ids`, or the first that is not one.
std::optional<Failure> read_ids(const batch::IntegerColumn& column, std::size_t count, Fault fault,
                                std::vector<std::int16_t>& ids) {
    ids.resize(count);
    if (column.type == batch::IntegerType::I64 && !column.byte_swapped) {
        // The common case, int64 ids, read as they are; one unsigned compare
        // refuses the negative values too.
        bool all_ids = true;
        const unsigned char* at = column.data;
        for (std::size_t i = 0; i < count; ++i, at += column.stride) {
            std::uint64_t value;
            std::memcpy(&value, at, sizeof value);
            all_ids &= value <= static_cast<std::uint64_t>(kGrow);
            ids[i] = static_cast<std::int16_t>(value);
        }
        if (all_ids) return std::nullopt;
    }
    // Other integer types come here, and so does an int64 column with a refused value: the fast
    // loop only knows that one was bad, this one finds the first with its index. After a failure
    // `ids` is partly filled and must not be used.
    for (std::size_t i = 0; i < count; ++i) {
        batch::WideInteger value;
        const std::optional<int> id = id_at(column, i, value);
        if (!id) return Failure{fault, i, value};
        ids[i] = static_cast<std::int16_t>(*id);
    }
    return std::nullopt;
}

void write_planes(const Board& board, int player, batch::PlaneValue value, unsigned char* out) noexcept {
    const auto side = static_cast<std::int8_t>(player);
    batch::observation_planes(&board, 1, one_player(side), value, out);
}

void write_mask(const Board& board, int player, unsigned char* out) noexcept {
    const auto side = static_cast<std::int8_t>(player);
    batch::legal_action_masks(&board, 1, one_player(side), out);
}

}  // namespace

std::optional<std::string_view> setup_error(const GameSetup& setup) noexcept {
    const GameRules& rules = setup.rules;
    if (rules.openings.empty() && (rules.frogs < 1 || rules.frogs > 32)) return "frogs must be from 1 to 32";
    if (!is_player(rules.first_player)) return "first_player must be 1 or 2";
    if (rules.horizon < 1) return "horizon must be positive";
    // A finite number minus itself is 0.0, while infinities and NaN give NaN, which is not equal
    // to 0.0 and so is refused.
    if (!(rules.shaping - rules.shaping == 0.0)) return "shaping must be finite";
    for (const Board& opening : rules.openings) {
        for (const Cell cell : opening.cells) {
            if (static_cast<std::uint8_t>(cell) > 3) return "an opening holds a byte that is not a cell code";
        }
    }
    if (!is_player(setup.agent_player)) return "agent_player must be 1 or 2";
    return std::nullopt;
}

// The setup must already have passed setup_error. Members are initialised in their order of
// declaration, and to_move_ reads setup_, as the parameter has been moved from, so setup_ has to
// stay declared ahead of it.
GameBatch::GameBatch(std::span<Board> boards, GameSetup setup, std::uint64_t key, std::uint64_t first_game,
                     Player* player)
    : boards_(boards),
      setup_(std::move(setup)),
      player_(player),
      key_(key),
      first_game_(first_game),
      to_move_(boards.size(), static_cast<std::int8_t>(setup_.rules.first_player)),
      plies_(boards.size(), 0),
      draws_(boards.size(), 0),
      spare_words_(boards.size(), 0),
      flags_(boards.size(), 0),
      lead_before_(boards.size(), 0),
      tries_(boards.size(), 0),
      stages_(boards.size(), Stage::Done) {
    assert(!setup_error(setup_));
    assert(setup_.opponent != OpponentKind::Player || player_ != nullptr);
    for (const Board& opening : setup_.rules.openings) {
        if (!is_over(frogs_of<batch::KernelForm::Portable>(opening), setup_.rules.first_player)) {
            live_openings_.push_back(opening);
        }
    }
}

// The copy writes the other's boards into its own storage and takes over the key, the game numbers
// and the draw counts. lead_before_, tries_ and stages_ carry values only within one call, so they
// start blank.
GameBatch::GameBatch(const GameBatch& other, std::span<Board> boards, Player* player)
    : boards_(boards),
      setup_(other.setup_),
      player_(player),
      live_openings_(other.live_openings_),
      key_(other.key_),
      first_game_(other.first_game_),
      planes_(other.planes_),
      started_(other.started_),
      to_move_(other.to_move_),
      plies_(other.plies_),
      draws_(other.draws_),
      spare_words_(other.spare_words_),
      flags_(other.flags_),
      lead_before_(other.lead_before_.size(), 0),
      tries_(other.tries_.size(), 0),
      stages_(other.stages_.size(), Stage::Done) {
    assert(boards.size() == other.size());
    assert(setup_.opponent != OpponentKind::Player || player_ != nullptr);
    std::copy(other.boards_.begin(), other.boards_.end(), boards_.begin());
}

// -- one game's turn -------------------------------------------------------------

template <batch::KernelForm kForm>
[[gnu::always_inline]] inline GameBatch::Stage GameBatch::begin_step(std::size_t i, int action) noexcept {
    const StepOutputs& out = *outputs_;
    const std::uint8_t flags = flags_[i];
    // A game that ended in an earlier step ignores its action and reports zeros. With kRestartNext
    // this step is spent on the new opening; with kFinished the game rests until a reset. The
    // action still had to be an id, because step checks the whole column.
    if ((flags & (kRestartNext | kFinished)) != 0) {
        out.rewards[i] = 0.0;
        out.terminated[i] = 0;
        out.truncated[i] = 0;
        out.outcomes[i] = 0;
        if ((flags & kFinished) != 0) return Stage::Done;
        flags_[i] = 0;
        return start_game(i);
    }
    const bool self_play = setup_.opponent == OpponentKind::SelfPlay;
    const int mover = self_play ? to_move_[i] : setup_.agent_player;
    Board& board = boards_[i];
    // The lead has to be taken before the ply, since finish_step rewards the change over the whole
    // step, the opponent's reply included. Without shaping it is not read.
    if (setup_.rules.shaping != 0.0) lead_before_[i] = static_cast<std::int8_t>(frogs_of<kForm>(board).red_lead());
    play_ply<kForm>(board, mover, action);
    ++plies_[i];
    to_move_[i] = static_cast<std::int8_t>(other_player(mover));
    const Frogs frogs = frogs_of<kForm>(board);
    const End end = end_after(frogs, other_player(mover), plies_[i], setup_.rules.horizon);
    // Against an opponent the step is only half done while the game goes on: no result is written
    // yet, and the driver has to come back through resume. A game that the agent's ply ended gets
    // no reply.
    if (!self_play && end == End::None) return Stage::Reply;
    return finish_step(i, mover, frogs, end);
}

template <batch::KernelForm kForm>
[[gnu::always_inline]] inline GameBatch::Stage GameBatch::resume(std::size_t i, Stage stage, int id) noexcept {
    if (stage == Stage::OpeningReply) return after_opening_reply<kForm>(i, id);
    assert(stage == Stage::Reply);
    // The opponent's reply closes the step. finish_step still gets the agent as the mover, so the
    // reward is the agent's even when the reply ended the game.
    const int agent = setup_.agent_player;
    Board& board = boards_[i];
    play_ply<kForm>(board, other_player(agent), id);
    ++plies_[i];
    to_move_[i] = static_cast<std::int8_t>(agent);
    const Frogs frogs = frogs_of<kForm>(board);
    return finish_step(i, agent, frogs, end_after(frogs, agent, plies_[i], setup_.rules.horizon));
}

// The step's results for game i, whose last ply left `frogs` and `end`,
// with rewards from `mover`'s side; then the restart that the mode makes.
GameBatch::Stage GameBatch::finish_step(std::size_t i, int mover, const Frogs& frogs, End end) noexcept {
    const StepOutputs& out = *outputs_;
    const GameRules& rules = setup_.rules;
    const bool ended = end != End::None;
    const int outcome = red_outcome(frogs);
    const int side = from_side(mover);
    double reward = return_of(frogs, end, mover);
    // With shaping 0.5 and red's lead going from 1 to 3, the change of 2 times 0.5 / 64 adds
    // 0.015625 when side is 1.
    if (rules.shaping != 0.0) {
        reward += side * (static_cast<double>(frogs.red_lead() - lead_before_[i]) * (rules.shaping / 64.0));
    }
    out.rewards[i] = reward;
    out.terminated[i] = end == End::Terminated ? 1 : 0;
    out.truncated[i] = end == End::Truncated ? 1 : 0;
    const int viewer_side = setup_.opponent == OpponentKind::SelfPlay ? 1 : from_side(setup_.agent_player);
    out.outcomes[i] = static_cast<std::int8_t>(ended ? outcome * viewer_side : 0);
    if (!ended) return Stage::Done;
    switch (setup_.autoreset) {
        case Autoreset::NextStep: flags_[i] = kRestartNext; return Stage::Done;
        case Autoreset::Disabled: flags_[i] = kFinished; return Stage::Done;
        case Autoreset::SameStep:
            // The last position must be written before start_game, which replaces the board and
            // the side to move. The results stored above stay those of the ended game, while the
            // observations written after the turns show the new one.
            if (out.final_observations.data != nullptr) {
                write_planes(
                    boards_[i], viewer(i), planes_,
                    out.final_observations.data + static_cast<std::ptrdiff_t>(i) * out.final_observations.stride);
            }
            return start_game(i);
    }
    return Stage::Done;
}

// -- openings --------------------------------------------------------------------

// The opening is drawn from the openings that are not over at once, which
// is what drawing again until one is not would give; the opponent's first
// ply, when it moves first, may still end a game, which is then drawn again.
GameBatch::Stage GameBatch::start_game(std::size_t i) noexcept {
    tries_[i] = 0;
    draw_opening(i);
    const bool reply_first =
        setup_.opponent != OpponentKind::SelfPlay && setup_.rules.first_player != setup_.agent_player;
    return reply_first ? Stage::OpeningReply : Stage::Done;
}

template <batch::KernelForm kForm>
[[gnu::always_inline]] inline GameBatch::Stage GameBatch::after_opening_reply(std::size_t i, int id) noexcept {
    const int agent = setup_.agent_player;
    Board& board = boards_[i];
    play_ply<kForm>(board, other_player(agent), id);
    // Set rather than counted up, as this is the first ply on a new board. Only is_over is asked,
    // not the horizon, so a horizon of 1 does not end the game here.
    plies_[i] = 1;
    to_move_[i] = static_cast<std::int8_t>(agent);
    if (!is_over(frogs_of<kForm>(board), agent)) return Stage::Done;
    // A game that the opponent's first ply ended is thrown away without a result and a new opening
    // is drawn. Giving up at kOpeningTries such games keeps the drivers' loops finite.
    if (++tries_[i] >= kOpeningTries) return Stage::Failed;
    draw_opening(i);
    return Stage::OpeningReply;
}

void GameBatch::draw_opening(std::size_t i) noexcept {
    GameDraws draws = draws_of(i);
    Board& board = boards_[i];
    const GameRules& rules = setup_.rules;
    if (!rules.openings.empty()) {
        board = live_openings_[draws.below(static_cast<std::uint32_t>(live_openings_.size()))];
    } else {
        // The first 2 * frogs places of a random order of the cells (a
        // partial Fisher-Yates shuffle): red's frogs, then blue's.
        std::array<std::uint8_t, kCellCount> places;
        std::iota(places.begin(), places.end(), std::uint8_t{0});
        const auto frogs = static_cast<std::size_t>(rules.frogs);
        board.cells.fill(Cell::Empty);
        for (std::size_t j = 0; j < 2 * frogs; ++j) {
            // Place j is swapped with one from j onwards, so a cell chosen earlier cannot come up
            // again. With 2 frogs, j of 0 and 1 places red and j of 2 and 3 places blue.
            const std::size_t k = j + draws.below(static_cast<std::uint32_t>(kCellCount - j));
            std::swap(places[j], places[k]);
            board.cells[places[j]] = j < frogs ? Cell::RedFrog : Cell::BlueFrog;
        }
    }
    plies_[i] = 0;
    to_move_[i] = static_cast<std::int8_t>(rules.first_player);
}

// -- the drivers -----------------------------------------------------------------

// The parts of a call compiled in each kernel form (kernel_forms.h's
// form_entry): everything they reach on the way to the primitives is always
// inlined. They throw nothing; the round player's calls lie between them.
struct GameBatch::FormParts {
    // Every game's turn to its end, the replies chosen in the pass: the
    // games of `actions` (null: a reset of those of `where`). False when an
    // opening could not be drawn.
    struct Pass {
        template <batch::KernelForm kForm>
        [[gnu::always_inline]] static void run(GameBatch* games, const std::int16_t* actions, const std::uint8_t* where,
                                               bool* done) noexcept {
            *done = games->run_in_pass<kForm>(actions, where);
        }
    };
    // The first half of every game's turn in a call driven by rounds.
    struct Begin {
        template <batch::KernelForm kForm>
        [[gnu::always_inline]] static void run(GameBatch* games, const std::int16_t* actions,
                                               const std::uint8_t* where) noexcept {
            games->begin_all<kForm>(actions, where);
        }
    };
    // The waiting games of a round after their replies.
    struct Resume {
        template <batch::KernelForm kForm>
        [[gnu::always_inline]] static void run(GameBatch* games, const std::int16_t* replies) noexcept {
            games->resume_round<kForm>(replies);
        }
    };
};

template <batch::KernelForm kForm>
[[gnu::always_inline]] inline GameBatch::Stage GameBatch::begin_game(std::size_t i, const std::int16_t* actions,
                                                                     const std::uint8_t* where) noexcept {
    // `actions` tells a step from a reset, where a null `where` takes every game and a zero in it
    // leaves that game alone. A reset leads to OpeningReply at most, not to Reply, so it does not
    // reach finish_step and needs no outputs_.
    if (actions != nullptr) return begin_step<kForm>(i, actions[i]);
    if (where != nullptr && where[i] == 0) return Stage::Done;
    flags_[i] = 0;
    return start_game(i);
}

template <batch::KernelForm kForm>
[[gnu::always_inline]] inline bool GameBatch::run_in_pass(const std::int16_t* actions,
                                                          const std::uint8_t* where) noexcept {
    const int side = other_player(setup_.agent_player);
    for (std::size_t i = 0; i < size(); ++i) {
        Stage stage = begin_game<kForm>(i, actions, where);
        // One step can ask several times: a Reply that ends the game under SameStep starts a new
        // one, whose OpeningReply may lead to another opening. Self-play does not enter the loop,
        // as it asks for no replies.
        while (stage == Stage::Reply || stage == Stage::OpeningReply) {
            GameDraws draws = draws_of(i);
            const int id = setup_.opponent == OpponentKind::Player
                               ? player_->choose({boards_[i], side, plies_[i]}, setup_.rules.horizon, draws)
                               : RandomPlayer::choose_random<kForm>(boards_[i], side, draws);
            stage = resume<kForm>(i, stage, id);
        }
        if (stage == Stage::Failed) return false;
    }
    return true;
}

template <batch::KernelForm kForm>
[[gnu::always_inline]] inline void GameBatch::begin_all(const std::int16_t* actions,
                                                        const std::uint8_t* where) noexcept {
    for (std::size_t i = 0; i < size(); ++i) stages_[i] = begin_game<kForm>(i, actions, where);
}

template <batch::KernelForm kForm>
[[gnu::always_inline]] inline void GameBatch::resume_round(const std::int16_t* replies) noexcept {
    for (std::size_t k = 0; k < waiting_.size(); ++k) {
        // `replies` is indexed by the place in waiting_, not by the game: with games 2 and 5
        // waiting, replies[1] belongs to game 5.
        const std::uint32_t i = waiting_[k];
        stages_[i] = resume<kForm>(i, stages_[i], replies[k]);
    }
}

std::optional<Failure> GameBatch::run_in_rounds(const std::int16_t* actions, const std::uint8_t* where,
                                                RoundPlayer& rounds) {
    const batch::KernelForm form = batch::run_time_kernels().form;
    batch::form_entry<FormParts::Begin, void(GameBatch*, const std::int16_t*, const std::uint8_t*) noexcept>(form)(
        this, actions, where);
    const auto resume_round_in_form =
        batch::form_entry<FormParts::Resume, void(GameBatch*, const std::int16_t*) noexcept>(form);
    const int side = other_player(setup_.agent_player);
    std::vector<std::int16_t> replies;
    while (true) {
        waiting_.clear();
        for (std::size_t i = 0; i < size(); ++i) {
            if (stages_[i] == Stage::Failed) return Failure{Fault::NoOpening, i, {}};
            if (stages_[i] != Stage::Done) waiting_.push_back(static_cast<std::uint32_t>(i));
        }
        if (waiting_.empty()) return std::nullopt;
        const std::optional<batch::IntegerColumn> chosen = rounds.choose(*this, waiting_, side);
        if (!chosen) return Failure{Fault::ReplyFailed, 0, {}};
        // For a bad reply the index in the failure is the place in this round's waiting_, not the
        // number of the game.
        if (auto bad = read_ids(*chosen, waiting_.size(), Fault::BadReply, replies)) return bad;
        resume_round_in_form(this, replies.data());
    }
}

bool GameBatch::restarts_may_fail() const noexcept {
    // Stage::Failed comes only from after_opening_reply, and start_game leads there under this
    // same condition, so the two have to change together.
    return setup_.opponent != OpponentKind::SelfPlay && setup_.rules.first_player != setup_.agent_player;
}

std::optional<Failure> GameBatch::run(const std::int16_t* actions, const std::uint8_t* where, RoundPlayer* rounds) {
    if (setup_.opponent == OpponentKind::Rounds) {
        assert(rounds != nullptr);
        return run_in_rounds(actions, where, *rounds);
    }
    bool done = false;
    batch::form_entry<FormParts::Pass, void(GameBatch*, const std::int16_t*, const std::uint8_t*, bool*) noexcept>(
        batch::run_time_kernels().form)(this, actions, where, &done);
    if (done) return std::nullopt;
    return Failure{Fault::NoOpening, 0, {}};
}

std::optional<Failure> GameBatch::reset(const std::uint8_t* where, std::optional<std::uint64_t> key,
                                        GameRows observations, GameRows masks, RoundPlayer* rounds) {
    if (!setup_.rules.openings.empty() && live_openings_.empty()) return Failure{Fault::NoOpening, 0, {}};
    // Until the batch has started, a partial reset would leave slots without a game, so the
    // selection is ignored and all games start.
    if (!started_) where = nullptr;
    const bool guarded = setup_.opponent == OpponentKind::Rounds || restarts_may_fail();
    // The snapshot has to come before the key is changed, so that a failed reset also brings back
    // the old key and draw counts.
    if (guarded) take_snapshot();
    // A new key belongs to the whole batch: the draw counts go to 0 even for games that `where`
    // leaves alone, whose boards stay as they are.
    if (key) {
        key_ = *key;
        std::fill(draws_.begin(), draws_.end(), 0);
    }
    if (auto failure = run_guarded(guarded, nullptr, where, rounds)) return failure;
    started_ = true;
    write_views(observations, masks);
    return std::nullopt;
}

std::optional<Failure> GameBatch::step(const batch::IntegerColumn& actions, const StepOutputs& outputs,
                                       RoundPlayer* rounds) {
    if (!started_) return Failure{Fault::NotStarted, 0, {}};
    // All ids are read before any game moves, so one bad action refuses the whole step and needs
    // no snapshot. Whether an action is legal on its board is not looked at here.
    if (auto bad = read_ids(actions, size(), Fault::BadAction, action_ids_)) return bad;
    // With autoreset disabled a step draws no opening, since ended games only get kFinished, so
    // outside of rounds no snapshot is needed.
    const bool guarded =
        setup_.opponent == OpponentKind::Rounds || (restarts_may_fail() && setup_.autoreset != Autoreset::Disabled);
    if (guarded) take_snapshot();
    // Points at the caller's object only while the games run; both ways out, return and throw,
    // clear it. The snapshot does not cover these arrays: results written before a failure stay in
    // them.
    outputs_ = &outputs;
    std::optional<Failure> failure;
    try {
        failure = run_guarded(guarded, action_ids_.data(), nullptr, rounds);
    } catch (...) {
        outputs_ = nullptr;
        throw;
    }
    outputs_ = nullptr;
    if (failure) return failure;
    write_views(outputs.observations, outputs.masks);
    return std::nullopt;
}

// -- snapshots and state ---------------------------------------------------------

// Into the same vectors every time: no allocation once the first was made.
void GameBatch::take_snapshot() {
    // lead_before_, tries_ and stages_ are left out because each call writes them before it reads
    // them. A new member that changes and lasts from call to call has to be added here and in
    // restore_snapshot.
    snapshot_.boards.assign(boards_.begin(), boards_.end());
    snapshot_.to_move.assign(to_move_.begin(), to_move_.end());
    snapshot_.plies.assign(plies_.begin(), plies_.end());
    snapshot_.draws.assign(draws_.begin(), draws_.end());
    snapshot_.spare_words.assign(spare_words_.begin(), spare_words_.end());
    snapshot_.flags.assign(flags_.begin(), flags_.end());
    snapshot_.key = key_;
    snapshot_.started = started_;
}

void GameBatch::restore_snapshot() noexcept {
    std::copy(snapshot_.boards.begin(), snapshot_.boards.end(), boards_.begin());
    std::copy(snapshot_.to_move.begin(), snapshot_.to_move.end(), to_move_.begin());
    std::copy(snapshot_.plies.begin(), snapshot_.plies.end(), plies_.begin());
    std::copy(snapshot_.draws.begin(), snapshot_.draws.end(), draws_.begin());
    std::copy(snapshot_.spare_words.begin(), snapshot_.spare_words.end(), spare_words_.begin());
    std::copy(snapshot_.flags.begin(), snapshot_.flags.end(), flags_.begin());
    key_ = snapshot_.key;
    started_ = snapshot_.started;
}

// A call that may fail part way runs after a snapshot, which it restores
// when it fails or throws.
std::optional<Failure> GameBatch::run_guarded(bool guarded, const std::int16_t* actions, const std::uint8_t* where,
                                              RoundPlayer* rounds) {
    if (!guarded) return run(actions, where, rounds);
    std::optional<Failure> failure;
    try {
        failure = run(actions, where, rounds);
    } catch (...) {
        restore_snapshot();
        throw;
    }
    if (failure) restore_snapshot();
    return failure;
}

// The boards are not in the state, so the caller has to keep them alongside. spare_words_ is
// missing too, since set_state works it out from the key, the game's number and its draws.
GameState GameBatch::state() const { return {to_move_, plies_, draws_, flags_, key_, started_}; }

std::optional<std::string_view> GameBatch::state_error(const GameState& state) const noexcept {
    const std::size_t n = size();
    if (state.to_move.size() != n || state.plies.size() != n || state.draws.size() != n || state.flags.size() != n) {
        return "the state is not of this batch's size";
    }
    // Each mode marks its ended games with its own flag only.
    const std::uint8_t flags = setup_.autoreset == Autoreset::NextStep   ? kRestartNext
                               : setup_.autoreset == Autoreset::Disabled ? kFinished
                                                                         : 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!is_player(state.to_move[i])) return "a side to move is not 1 or 2";
        if ((state.flags[i] & ~flags) != 0) return "a game's flags are not those of its autoreset mode";
        // A game at the horizon has ended, and past it the count would run on. The
        // opponent's opening ply is counted but not judged: at a horizon of 1 it
        // leaves a game going on there, which the agent's ply takes one past it.
        const std::uint32_t horizon = setup_.rules.horizon;
        const bool opening_ply = restarts_may_fail() && horizon == 1;
        const std::uint32_t plies = state.plies[i];
        if (plies > (opening_ply ? 2 : horizon)) return "a game's plies are past the horizon";
        // With a horizon of 10, ten plies need an ended game's flag, so under SameStep, which has
        // none, they are refused; eleven are refused by the check above in every mode.
        if (state.flags[i] == 0 && plies >= horizon && !(opening_ply && plies == 1)) {
            return "a game at the horizon has not ended";
        }
    }
    return std::nullopt;
}

void GameBatch::set_state(const GameState& state) {
    assert(!state_error(state));
    to_move_ = state.to_move;
    plies_ = state.plies;
    draws_ = state.draws;
    spare_words_.resize(draws_.size());
    // first_game_ is not part of the state but the batch's own, so to go on with the same draws
    // the state has to be set on a batch with the same first game number.
    for (std::size_t i = 0; i < draws_.size(); ++i) {
        spare_words_[i] = GameDraws::spare_after(state.key, first_game_ + i, draws_[i]);
    }
    flags_ = state.flags;
    key_ = state.key;
    started_ = state.started;
}

// The state's bytes, all little-endian: a version byte, the key (8), the
// started flag (1), the number of games (8), then per game the side to
// move (1), the flags (1), the plies (4) and the words drawn (8).
namespace {

constexpr unsigned char kStateVersion = 1;
// This is 18 bytes, and each game takes 14 more, so a batch of 2 games has 18 + 2 * 14 = 46. Both
// sums have to follow any change to what state_bytes writes.
constexpr std::size_t kStateHeader = 1 + 8 + 1 + 8;
constexpr std::size_t kStatePerGame = 1 + 1 + 4 + 8;

void put(std::vector<unsigned char>& out, std::uint64_t value, std::size_t bytes) {
    // Lowest byte first whatever the machine's order: 300 in 4 bytes becomes 2C 01 00 00.
    for (std::size_t b = 0; b < bytes; ++b) out.push_back(static_cast<unsigned char>(value >> (8 * b)));
}

// Reads what put wrote and moves `in` past it, so the order of the calls is the layout. The length
// is not checked here; the caller has to do that.
std::uint64_t take(std::span<const unsigned char>& in, std::size_t bytes) noexcept {
    std::uint64_t value = 0;
    for (std::size_t b = 0; b < bytes; ++b) value |= std::uint64_t{in[b]} << (8 * b);
    in = in.subspan(bytes);
    return value;
}

}  // namespace

std::vector<unsigned char> GameBatch::state_bytes() const {
    std::vector<unsigned char> out;
    out.reserve(kStateHeader + kStatePerGame * size());
    out.push_back(kStateVersion);
    put(out, key_, 8);
    put(out, started_ ? 1 : 0, 1);
    put(out, size(), 8);
    for (std::size_t i = 0; i < size(); ++i) {
        put(out, static_cast<std::uint8_t>(to_move_[i]), 1);
        put(out, flags_[i], 1);
        put(out, plies_[i], 4);
        put(out, draws_[i], 8);
    }
    return out;
}

std::optional<std::string_view> GameBatch::set_state_bytes(std::span<const unsigned char> bytes) {
    // The length is compared first, so bytes[0] exists and every take below stays inside the span.
    if (bytes.size() != kStateHeader + kStatePerGame * size() || bytes[0] != kStateVersion) {
        return "the state is not one of a batch of this size";
    }
    bytes = bytes.subspan(1);
    GameState state;
    state.key = take(bytes, 8);
    const std::uint64_t started = take(bytes, 1);
    if (started > 1 || take(bytes, 8) != size()) return "the state is not one of a batch of this size";
    state.started = started == 1;
    for (std::size_t i = 0; i < size(); ++i) {
        state.to_move.push_back(static_cast<std::int8_t>(take(bytes, 1)));
        state.flags.push_back(static_cast<std::uint8_t>(take(bytes, 1)));
        state.plies.push_back(static_cast<std::uint32_t>(take(bytes, 4)));
        state.draws.push_back(take(bytes, 8));
    }
    // The bytes are read into a separate state and judged as a whole, so refused bytes leave the
    // batch as it was.
    if (auto error = state_error(state)) return error;
    set_state(state);
    return std::nullopt;
}

// -- views -----------------------------------------------------------------------

void GameBatch::observe(std::size_t first, std::size_t count, int player, GameRows out) const noexcept {
    const std::size_t bytes = observation_bytes();
    // Player 0 asks for the usual viewer: the agent, or in self-play the side to move, which can
    // differ from game to game.
    const auto side = static_cast<std::int8_t>(player == 0 ? setup_.agent_player : player);
    const bool per_game_viewer = player == 0 && setup_.opponent == OpponentKind::SelfPlay;
    // Rows that lie without gaps can be filled by one call for all games, with the players read
    // from to_move_ at a stride of one byte where they differ; rows with another stride are
    // written one by one.
    if (out.stride == static_cast<std::ptrdiff_t>(bytes)) {
        const batch::IntegerColumn players =
            per_game_viewer ? batch::IntegerColumn{reinterpret_cast<const unsigned char*>(to_move_.data() + first), 1,
                                                   batch::IntegerType::I8, false}
                            : one_player(side);
        batch::observation_planes(boards_.data() + first, count, players, planes_, out.data);
        return;
    }
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t i = first + k;
        write_planes(boards_[i], per_game_viewer ? to_move_[i] : side, planes_,
                     out.data + static_cast<std::ptrdiff_t>(k) * out.stride);
    }
}

void GameBatch::legal_masks(std::size_t first, std::size_t count, int player, GameRows out) const noexcept {
    const auto side = static_cast<std::int8_t>(player == 0 ? setup_.agent_player : player);
    const bool per_game_viewer = player == 0 && setup_.opponent == OpponentKind::SelfPlay;
    if (out.stride == static_cast<std::ptrdiff_t>(batch::kActionCount)) {
        const batch::IntegerColumn players =
            per_game_viewer ? batch::IntegerColumn{reinterpret_cast<const unsigned char*>(to_move_.data() + first), 1,
                                                   batch::IntegerType::I8, false}
                            : one_player(side);
        batch::legal_action_masks(boards_.data() + first, count, players, out.data);
        return;
    }
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t i = first + k;
        write_mask(boards_[i], per_game_viewer ? to_move_[i] : side,
                   out.data + static_cast<std::ptrdiff_t>(k) * out.stride);
    }
}

void GameBatch::observe(std::span<const std::uint32_t> games, int player, GameRows out) const noexcept {
    // Row k is for game games[k], so the rows follow the list and not the game numbers: with games
    // 3 and 7, game 7 goes to row 1.
    for (std::size_t k = 0; k < games.size(); ++k) {
        const std::uint32_t i = games[k];
        write_planes(boards_[i], player == 0 ? viewer(i) : player, planes_,
                     out.data + static_cast<std::ptrdiff_t>(k) * out.stride);
    }
}

void GameBatch::legal_masks(std::span<const std::uint32_t> games, int player, GameRows out) const noexcept {
    for (std::size_t k = 0; k < games.size(); ++k) {
        const std::uint32_t i = games[k];
        write_mask(boards_[i], player == 0 ? viewer(i) : player,
                   out.data + static_cast<std::ptrdiff_t>(k) * out.stride);
    }
}

void GameBatch::write_views(GameRows observations, GameRows masks) const noexcept {
    // A null pointer leaves that view out. All games are written, also those that a partial reset
    // left alone, so the arrays show the whole batch after a successful call.
    if (observations.data != nullptr) observe(0, size(), 0, observations);
    if (masks.data != nullptr) legal_masks(0, size(), 0, masks);
}

}  // namespace quorvels::game::play
