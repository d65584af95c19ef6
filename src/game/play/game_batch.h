// Many games of the documented game at once: openings, turns, the opponent's
// replies, ends, outcome, rewards and autoreset, one call a step for the
// whole batch, the observations and masks written where the caller says.
// The cells live in the caller's storage (a Boards' cells); everything else
// a game is made of lives here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "game/batch/integer_column.h"
#include "game/batch/observations.h"
#include "game/play/game_rules.h"
#include "game/play/players.h"
#include "game/rules/board.h"

namespace quorvels::game::play {

// Gymnasium's three ways of restarting games that ended.
enum class Autoreset : std::uint8_t {
    NextStep,  // the step after the end starts the game again, ignoring its action
    SameStep,  // the step that ends a game starts it again (its last observation kept apart)
    Disabled,  // an ended game stays as it is until a reset names it
};

enum class OpponentKind : std::uint8_t {
    SelfPlay,  // no opponent: each step is one ply of the side to move
    Random,    // RandomPlayer, in the pass
    Player,    // a Player given at construction, in the pass
    Rounds,    // a RoundPlayer given to each call, between its halves
};

// How a game starts, who moves, when it ends and what it scores.
struct GameRules {
    int frogs = 2;                // of each colour on distinct random cells, 1 to 32
    std::vector<Board> openings;  // fixed starting positions (codes 0 to 3); when given, frogs is not used
    int first_player = kRed;
    std::uint32_t horizon = 200;  // plies after which a game not over is truncated
    double shaping = 0.0;         // weight of the change of (own - other frogs) / 64 over a step
};

struct GameSetup {
    GameRules rules;
    OpponentKind opponent = OpponentKind::Random;
    int agent_player = kRed;  // the agent's side when there is an opponent
    Autoreset autoreset = Autoreset::NextStep;
};

// The first thing in a setup that is not a game, or none.
std::optional<std::string_view> setup_error(const GameSetup& setup) noexcept;

// Rows of one value per game: game i's at data + i * stride (data may be null: none).
struct GameRows {
    unsigned char* data;
    std::ptrdiff_t stride;
};

// Where a step writes what it returns. rewards, terminated, truncated and
// outcomes are one value per game, contiguous; the rows may be null. The
// observations are the viewer's (the agent's, or in self-play the side to
// move's) after the step; final observations (SameStep only) those of the
// games that ended, before they start again, and are not written elsewhere.
struct StepOutputs {
    double* rewards;
    std::uint8_t* terminated;
    std::uint8_t* truncated;
    std::int8_t* outcomes;  // +1, -1 or 0 where a game ended (the agent's side; self-play: red's), else 0
    GameRows observations;
    GameRows masks;
    GameRows final_observations;
};

// Why a call changed nothing.
enum class Fault : std::uint8_t {
    NotStarted,   // a step before the first reset
    BadAction,    // index: the game; value: the action
    BadReply,     // index: the position among the round's games; value: the id
    ReplyFailed,  // the RoundPlayer gave no choice
    NoOpening,    // no opening that does not end at once in kOpeningTries draws
};

struct Failure {
    Fault fault;
    std::size_t index;
    batch::WideInteger value;
};

inline constexpr unsigned kOpeningTries = 100;

// What a game is, apart from its cells, for copies and pickles.
struct GameState {
    std::vector<std::int8_t> to_move;
    std::vector<std::uint32_t> plies;
    std::vector<std::uint64_t> draws;  // words each game has taken
    std::vector<std::uint8_t> flags;   // GameBatch::kRestartNext, kFinished
    std::uint64_t key;
    bool started;
};

class GameBatch {
public:
    static constexpr std::uint8_t kRestartNext = 1;  // NextStep: the next step starts the game again
    static constexpr std::uint8_t kFinished = 2;     // Disabled: the game ended and waits for a reset

    // Games over boards.size() boards, which must outlive the batch; game i
    // draws as game first_game + i. The setup must have no setup_error, and
    // `player` is used (and must outlive the batch) with OpponentKind::Player.
    GameBatch(std::span<Board> boards, GameSetup setup, std::uint64_t key, std::uint64_t first_game = 0,
              Player* player = nullptr);

    // The same games, state and draws over other boards (which get a copy of
    // the cells), with `player` (as for the first constructor) in place of other's.
    GameBatch(const GameBatch& other, std::span<Board> boards, Player* player);
    // A plain copy would share the boards.
    GameBatch(const GameBatch&) = delete;
    GameBatch& operator=(const GameBatch&) = delete;

    std::size_t size() const noexcept { return boards_.size(); }
    const GameSetup& setup() const noexcept { return setup_; }
    std::span<const Board> boards() const noexcept { return boards_; }
    const std::int8_t* to_move() const noexcept { return to_move_.data(); }
    const std::uint32_t* plies() const noexcept { return plies_.data(); }
    // GameDraws' spare word of each game (the tests hold it to its definition).
    const std::uint64_t* spare_words() const noexcept { return spare_words_.data(); }
    bool started() const noexcept { return started_; }
    std::uint64_t key() const noexcept { return key_; }
    std::uint64_t first_game() const noexcept { return first_game_; }
    // The side whose view the observations take in game i.
    int viewer(std::size_t i) const noexcept {
        return setup_.opponent == OpponentKind::SelfPlay ? to_move_[i] : setup_.agent_player;
    }

    // New games where `where` (one byte a game, non-zero: restart; null:
    // every game; every game on the first reset), after setting the key and
    // every game's draws back to 0 when a key is given; then the viewers'
    // observations and masks. On failure nothing changed.
    std::optional<Failure> reset(const std::uint8_t* where, std::optional<std::uint64_t> key, GameRows observations,
                                 GameRows masks, RoundPlayer* rounds = nullptr);

    // One step of every game with action i (any integer type; every one must
    // be an id from 0 to 512) in game i. `rounds` chooses the replies with
    // OpponentKind::Rounds. On failure nothing changed (the outputs may have
    // been written in part), also when `rounds` throws, which then goes on.
    std::optional<Failure> step(const batch::IntegerColumn& actions, const StepOutputs& outputs,
                                RoundPlayer* rounds = nullptr);

    // The planes of `player` (1 or 2; 0: each game's viewer) for the games
    // first to first + count - 1 into rows of `out`, and their masks.
    void observe(std::size_t first, std::size_t count, int player, GameRows out) const noexcept;
    void legal_masks(std::size_t first, std::size_t count, int player, GameRows out) const noexcept;
    // The same for the listed games, in list order: row k for games[k].
    void observe(std::span<const std::uint32_t> games, int player, GameRows out) const noexcept;
    void legal_masks(std::span<const std::uint32_t> games, int player, GameRows out) const noexcept;

    std::size_t observation_bytes() const noexcept {
        return batch::kPlaneValuesPerBoard * (planes_ == batch::PlaneValue::Float32 ? sizeof(float) : 1);
    }
    void set_plane_value(batch::PlaneValue value) noexcept { planes_ = value; }
    batch::PlaneValue plane_value() const noexcept { return planes_; }

    GameState state() const;
    // A state of this batch's size whose values a game can hold, or why not.
    std::optional<std::string_view> state_error(const GameState& state) const noexcept;
    void set_state(const GameState& state);

    // The state as bytes (what a pickle keeps beside the cells), and back:
    // the bytes of a batch of this size, or why they are not; nothing changes
    // when they are not.
    std::vector<unsigned char> state_bytes() const;
    std::optional<std::string_view> set_state_bytes(std::span<const unsigned char> bytes);

private:
    enum class Stage : std::uint8_t { Done, Reply, OpeningReply, Failed };

    // Everything a call may change, kept before calls that may fail part way.
    struct Snapshot {
        std::vector<Board> boards;
        std::vector<std::int8_t> to_move;
        std::vector<std::uint32_t> plies;
        std::vector<std::uint64_t> draws;
        std::vector<std::uint64_t> spare_words;
        std::vector<std::uint8_t> flags;
        std::uint64_t key;
        bool started;
    };

    struct FormParts;

    template <batch::KernelForm kForm>
    Stage begin_game(std::size_t i, const std::int16_t* actions, const std::uint8_t* where) noexcept;
    template <batch::KernelForm kForm>
    bool run_in_pass(const std::int16_t* actions, const std::uint8_t* where) noexcept;
    template <batch::KernelForm kForm>
    void begin_all(const std::int16_t* actions, const std::uint8_t* where) noexcept;
    template <batch::KernelForm kForm>
    void resume_round(const std::int16_t* replies) noexcept;
    std::optional<Failure> run_in_rounds(const std::int16_t* actions, const std::uint8_t* where, RoundPlayer& rounds);
    // One reset (actions null) or step, in the form of the run-time table.
    std::optional<Failure> run(const std::int16_t* actions, const std::uint8_t* where, RoundPlayer* rounds);
    std::optional<Failure> run_guarded(bool guarded, const std::int16_t* actions, const std::uint8_t* where,
                                       RoundPlayer* rounds);

    template <batch::KernelForm kForm>
    Stage begin_step(std::size_t i, int action) noexcept;
    template <batch::KernelForm kForm>
    Stage resume(std::size_t i, Stage stage, int id) noexcept;
    Stage finish_step(std::size_t i, int mover, const Frogs& frogs, End end) noexcept;
    Stage start_game(std::size_t i) noexcept;
    template <batch::KernelForm kForm>
    Stage after_opening_reply(std::size_t i, int id) noexcept;
    void draw_opening(std::size_t i) noexcept;
    GameDraws draws_of(std::size_t i) noexcept { return {key_, first_game_ + i, draws_[i], spare_words_[i]}; }
    bool restarts_may_fail() const noexcept;
    void take_snapshot();
    void restore_snapshot() noexcept;
    void write_views(GameRows observations, GameRows masks) const noexcept;

    std::span<Board> boards_;
    GameSetup setup_;
    Player* player_;
    std::vector<Board> live_openings_;  // the openings not over at once
    std::uint64_t key_;
    std::uint64_t first_game_;
    batch::PlaneValue planes_ = batch::PlaneValue::Float32;
    bool started_ = false;
    std::vector<std::int8_t> to_move_;
    std::vector<std::uint32_t> plies_;
    std::vector<std::uint64_t> draws_;
    std::vector<std::uint64_t> spare_words_;  // GameDraws' spare, a function of the key and the draws
    std::vector<std::uint8_t> flags_;
    // Within a call only.
    std::vector<std::int8_t> lead_before_;
    std::vector<std::uint8_t> tries_;
    std::vector<Stage> stages_;
    std::vector<std::uint32_t> waiting_;
    std::vector<std::int16_t> action_ids_;
    const StepOutputs* outputs_ = nullptr;
    Snapshot snapshot_;
};

}  // namespace quorvels::game::play
