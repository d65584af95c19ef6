// The instance record of the Games class: a batch of the documented game
// (game/play) over the cells of a Boards it owns, with the opponent and the
// choices of its outputs; and the use of one for the length of a call.
#pragma once

#include "python/python_api.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "board/boards_object.h"
#include "board/boards_use.h"
#include "board/buffer_arguments.h"
#include "game/play/game_batch.h"
#include "game/players/player.h"
#include "python/method.h"
#include "python/object_use.h"

namespace quorvels::board {

inline constexpr python::ClassDeclaration kGamesClass = {
    .name = "Games",
    .style = {.constructor_as_class_call = true, .singular_for_one = true},
};

// What the observations are made of, as obs_dtype names it.
enum class ObsType : std::uint8_t { Float32, UInt8, Bool };

// The opponents that reply a round of games at once: a Python callable, a
// Player object (in C++) or a Puct object (in C++, calling its evaluator).
enum class RoundsOpponent : std::uint8_t { Callable, Player, Puct };

struct GamesObject {
    PyObject_HEAD
    PyObject* boards;                    // strong: the Boards whose cells the games are played on
    PyObject* opponent;                  // strong: "random", a player's name, a Player, None or the callable, as given
    RoundsOpponent rounds_opponent;      // what replies in rounds: a callable, a Player or a Puct
    game::players::BatchPlayer* player;  // owned: the named player the batch asks for replies, or null
    unsigned threads;                    // the named player's threads
    PyObject* openings;                  // strong: the openings' bytes, or None
    game::play::GameBatch* batch;        // owned; null only while the object is being made
    ObsType obs_type;
    bool masks;
    // The outs that play() writes when it is given none (play_outputs), or null; owned.
    BufferView* play_obs;
    BufferView* play_mask;
    // The use word of python/object_use.h, only ever accessed there.
    alignas(8) std::int64_t use_state;
};

// What a new Games is made of; the setup is checked by the constructor.
struct GamesSetup {
    Py_ssize_t count;
    game::play::GameSetup setup;
    std::uint64_t key;
    std::uint64_t first_game;
    PyRef opponent;
    PyRef openings;
    ObsType obs_type;
    bool masks;
    unsigned threads;
};

// The most threads a named player may search on.
inline constexpr unsigned kMostThreads = 256;

// A new Games of `type` from `setup`; with `copy_of`, the setup's count,
// opponent, openings and outputs with a copy of that batch (its setup, cells,
// state and draws), the rest of `setup` unused.
Outcome<PyRef> new_games(PyTypeObject* type, GamesSetup&& setup, const game::play::GameBatch* copy_of);

inline GamesObject* as_games(PyObject* object) noexcept { return reinterpret_cast<GamesObject*>(object); }

// The class object, created on first use (borrowed: it lives for the process).
Outcome<PyObject*> get_games_class();

inline bool has_callable_opponent(const GamesObject& games) noexcept {
    return games.batch->setup().opponent == game::play::OpponentKind::Rounds &&
           games.rounds_opponent == RoundsOpponent::Callable;
}

// Python code replies (a callable, or a Puct's evaluator): the calls keep the
// interpreter lock.
inline bool opponent_runs_python(const GamesObject& games) noexcept {
    return games.batch->setup().opponent == game::play::OpponentKind::Rounds &&
           games.rounds_opponent != RoundsOpponent::Player;
}

inline game::batch::PlaneValue plane_value(ObsType type) noexcept {
    return type == ObsType::Float32 ? game::batch::PlaneValue::Float32 : game::batch::PlaneValue::Byte;
}

// The outs of the planes and their new results, by obs_dtype: float32 'f', or
// bytes, 'B' (uint8) or '?' (bool) for a new result.
const OutKind& planes_out(ObsType type) noexcept;

// The use of a Games and of its Boards for one call: shared for a call that
// reads the games, exclusive for one that moves them (the Boards then
// exclusive too, so that an opponent's call into it fails).
class GamesUse {
public:
    // TypeError when `receiver` is not a Games, RuntimeError when a
    // conflicting use holds it or its Boards.
    static Outcome<GamesUse> take(PyObject* receiver, UseMode mode);

    GamesObject& object() const noexcept { return use_.object(); }
    BoardsObject& boards() const noexcept { return *as_boards(use_.object().boards); }

private:
    GamesUse(python::ObjectUse<GamesObject> use, BoardsUse boards) noexcept
        : use_(std::move(use)), boards_(std::move(boards)) {}

    python::ObjectUse<GamesObject> use_;
    BoardsUse boards_;
};

}  // namespace quorvels::board
