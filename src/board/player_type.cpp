// The Player class: one of the named players (greedy, alphabeta:D, mcts:S,
// random) as an object that chooses a ply in each game of a Games, drawing
// from streams of its own, one per game index, so that its choices depend on
// its seed, the game's index (first_game + i) and the plies it chose in that
// game before: not on the batch's cut or its threads.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "board/games_object.h"
#include "board/method_support.h"
#include "board/player_class.h"
#include "board/stream_counts.h"
#include "game/players/player_names.h"
#include "python/binding.h"
#include "python/class_object.h"
#include "python/envelope.h"
#include "python/index_argument.h"
#include "python/method.h"
#include "python/object_use.h"
#include "python/public_names.h"
#include "python/unlocked_work.h"

namespace quorvels::board {
namespace {

using python::keyword_only;
using python::positional;

// Creates, plays, pickles and frees the player objects Python sees, and lets one answer as the
// opponent inside a Games call. A PlayerObject owns a batch player and the draw counts of each
// game index. Both playing paths, actions_body and PlayerReplies::choose, copy positions out of
// the batch, load the counts, have the batch player choose and then record the counts:
// actions_body in the object at once, PlayerReplies in drawn_ until keep(). Playing and setting
// state need the object's use word exclusively, pickling shares it, and the getters and repr skip
// it because they read fields set only at construction.
inline constexpr python::ClassDeclaration kPlayerClass = {
    .name = "Player",
    .style = {.constructor_as_class_call = true, .singular_for_one = true},
};

// Works because PyObject_HEAD is the record's first member. Nothing is checked here, so the caller
// must already know that the object is a Player.
PlayerObject* as_player(PyObject* object) noexcept { return reinterpret_cast<PlayerObject*>(object); }

// The one failure for a use word that could not be taken, in the method bodies and in
// PlayerReplies::take alike.
PendingError in_use() {
    return PendingError::fixed(PyExc_RuntimeError,
                               "Player object is in use by another call (on another thread "
                               "or further up this one)");
}

// A parameter's place in this list is the index new_body reads it by: name 0, seed 1, threads 2.
// Reordering them means changing new_body too.
constexpr auto kNew =
    python::constructor(kPlayerClass, {positional("name"), keyword_only("seed", "None"), keyword_only("threads", "1")},
                        "A player by name: 'random', 'greedy', 'alphabeta:D' (negamax to D plies)\n"
                        "or 'mcts:S' (UCT with S simulations), searching on `threads` threads.\n"
                        "It draws from streams of its own, keyed by seed (None: fresh entropy),\n"
                        "one for each game index (a Games' first_game + i).");

constexpr auto kActions = python::method(kPlayerClass, "actions", {positional("games")},
                                         "One legal id per game of `games` for its side to move (the grow in a\n"
                                         "game that has ended), as a read-only int16 memoryview (n,).");

constexpr auto kReduce = python::method(kPlayerClass, "__reduce__", "");
constexpr auto kSetstate = python::method(kPlayerClass, "__setstate__", {python::positional_only("state")}, "");

// Starts with a space because it is appended to the argument's text. Both failures for a name use
// it, the wrong type and the unknown name, and the limits come from the constants so that the
// message follows them.
std::string name_forms() {
    return " must be 'random', 'greedy', 'alphabeta:D' (D from 1 to " + std::to_string(game::players::kMostDepth) +
           ") or 'mcts:S' (S from 1 to " + std::to_string(game::players::kMostSimulations) + ")";
}

// Does everything that can fail before the object is allocated, so no error path has to undo a
// half-filled record.
Outcome<PyRef> new_body(PyTypeObject* type, const python::Arguments<kNew>& arguments) {
    PyObject* given_name = arguments[0];
    if (!PyUnicode_Check(given_name)) {
        return PendingError::composed(PyExc_TypeError, argument_text(arguments.name(0)) + name_forms() + ", not '" +
                                                           python::type_qualname_text(given_name) + "'");
    }
    const std::optional<game::players::PlayerName> parsed =
        game::players::parse_player_name(python::string_text(given_name));
    if (!parsed) {
        // The repr of a str subclass may be Python code and may raise; that error then replaces
        // the ValueError.
        PyRef shown = PyRef::steal(PyObject_Repr(given_name));
        if (!shown) return PendingError::fetch();
        return PendingError::composed(PyExc_ValueError, argument_text(arguments.name(0)) + name_forms() + ", not " +
                                                            python::string_text(shown.get()));
    }
    unsigned threads = 1;
    // An omitted argument is a null slot and leaves threads at 1. An explicit None is not null, so
    // it goes through the integer check like any other value.
    if (PyObject* given_threads = arguments[2]) {
        const auto range = [&] {
            return argument_text(arguments.name(2)) + " must be an integer from 1 to " + std::to_string(kMostThreads);
        };
        Outcome<long long> value = python::integer_in_range(given_threads, 1, kMostThreads, "threads", range);
        if (!value.ok()) return value.take_error();
        threads = static_cast<unsigned>(value.value());
    }
    Outcome<std::uint64_t> key = seed_key(arguments[1], arguments.name(1));
    if (!key.ok()) return key.take_error();
    // The name kept is rebuilt from the parsed form, not the caller's object, so the attribute,
    // the repr and the pickle all show the parser's reading of it.
    PyRef name = PyRef::steal(PyUnicode_FromString(game::players::player_name(*parsed).c_str()));
    if (!name) return PendingError::fetch();
    std::unique_ptr<game::players::BatchPlayer> player = game::players::make_player(*parsed, threads);
    auto streams = std::make_unique<StreamCounts>();
    // Until the releases below, the unique_ptrs still own the player and the counts, so a failed
    // allocation frees both. After it nothing fails, and player_dealloc becomes responsible for
    // all three pointers.
    PyObject* object = type->tp_alloc(type, 0);
    if (object == nullptr) return PendingError::fetch();
    PlayerObject* made = as_player(object);
    made->player = player.release();
    made->streams = streams.release();
    made->name = name.release();
    made->key = key.value();
    made->threads = threads;
    python::ObjectUse<PlayerObject>::reset(made);
    return PyRef::steal(object);
}

// Holds the player exclusively and the games shared until it returns, so the counts cannot change
// under it and the batch reference stays usable while the search runs.
Outcome<PyRef> actions_body(PyObject* self, const python::Arguments<kActions>& arguments) {
    python::ObjectUse<PlayerObject> use = python::ObjectUse<PlayerObject>::take(as_player(self), UseMode::Exclusive);
    if (!use) return in_use();
    Outcome<GamesUse> games_use = GamesUse::take(arguments[0], UseMode::Shared);
    if (!games_use.ok()) {
        // The take can fail because the argument is no Games or for another reason, such as a use
        // conflict. Only the first gets the TypeError written here; otherwise the take's own error
        // is passed on.
        Outcome<PyObject*> games_class = get_games_class();
        if (!games_class.ok()) return games_class.take_error();
        if (!PyObject_TypeCheck(arguments[0], reinterpret_cast<PyTypeObject*>(games_class.value()))) {
            return PendingError::composed(PyExc_TypeError, argument_text(arguments.name(0)) +
                                                               " must be a quorvels_board.Games, not '" +
                                                               python::type_qualname_text(arguments[0]) + "'");
        }
        return games_use.take_error();
    }
    const game::play::GameBatch& batch = *games_use.value().object().batch;
    PlayerObject& player = use.object();
    const std::size_t count = batch.size();
    std::vector<game::play::Position> positions(count);
    std::vector<std::int16_t> plies(count);
    for (std::size_t i = 0; i < count; ++i) positions[i] = {batch.boards()[i], batch.to_move()[i], batch.plies()[i]};
    // Stream i belongs to game index first_game + i: with first_game 100 and three games, the
    // indices are 100, 101 and 102. Gathering the kept counts makes each game's draws go on from
    // where its last ply left them.
    BatchStreams streams(player.key, batch.first_game(), count);
    player.streams->gather(streams);
    const std::uint32_t horizon = batch.setup().rules.horizon;
    // The work touches only C++ data, the vectors and streams prepared above, because the
    // interpreter lock may be released here. The lambda is noexcept, so an exception escaping the
    // search would end the process.
    python::run_unlocked(static_cast<Py_ssize_t>(count),
                         [&]() noexcept { player.player->play(positions, horizon, streams.streams(), plies.data()); });
    player.streams->keep(streams);
    // The plies are copied into a bytes object because its immutability is what makes the
    // memoryview read-only. The view keeps the bytes alive after this function's reference is
    // gone.
    PyRef bytes = PyRef::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(plies.data()),
                                                         static_cast<Py_ssize_t>(count * sizeof(std::int16_t))));
    if (!bytes) return PendingError::fetch();
    PyRef view = PyRef::steal(PyMemoryView_FromObject(bytes.get()));
    if (!view) return PendingError::fetch();
    // A view of bytes counts single bytes; the cast to 'h' makes it count int16 values, so three
    // games give 6 bytes and then a view of length 3.
    PyRef cast = PyRef::steal(PyObject_CallMethod(view.get(), "cast", "s", "h"));
    if (!cast) return PendingError::fetch();
    return cast;
}

// Pickles (and so copies) as copyreg.__newobj_ex__(Player, (name,), {seed,
// threads}) followed by __setstate__ with the draw counts (StreamCounts' bytes).
Outcome<PyRef> reduce_body(PyObject* self, const python::Arguments<kReduce>& /*unused*/) {
    // A shared use is enough to read the counts, and it keeps out a call that would be advancing
    // them meanwhile.
    python::ObjectUse<PlayerObject> use = python::ObjectUse<PlayerObject>::take(as_player(self), UseMode::Shared);
    if (!use) return in_use();
    const PlayerObject& player = use.object();
    const std::vector<unsigned char> bytes = player.streams->to_bytes();
    // A null pointer would make the state None: a player that has not drawn has no counts, not no state.
    const char* counts = bytes.empty() ? "" : reinterpret_cast<const char*>(bytes.data());
    PyRef copyreg = PyRef::steal(PyImport_ImportModule("copyreg"));
    if (!copyreg) return PendingError::fetch();
    PyRef rebuild = PyRef::steal(PyObject_GetAttrString(copyreg.get(), "__newobj_ex__"));
    if (!rebuild) return PendingError::fetch();
    PyRef reduced =
        PyRef::steal(Py_BuildValue("(O(O(O){s:K,s:I})(y#))", rebuild.get(), reinterpret_cast<PyObject*>(Py_TYPE(self)),
                                   player.name, "seed", static_cast<unsigned long long>(player.key), "threads",
                                   player.threads, counts, static_cast<Py_ssize_t>(bytes.size())));
    if (!reduced) return PendingError::fetch();
    return reduced;
}

Outcome<PyRef> setstate_body(PyObject* self, const python::Arguments<kSetstate>& arguments) {
    python::ObjectUse<PlayerObject> use = python::ObjectUse<PlayerObject>::take(as_player(self), UseMode::Exclusive);
    if (!use) return in_use();
    PyObject* state = arguments[0];
    // The order of the tests matters: the size and item macros do no checking, so the tuple and
    // its length are settled first. At 16 bytes a game, 32 bytes pass as two games, 20 are
    // refused, and empty bytes pass as no games.
    if (!PyTuple_Check(state) || PyTuple_GET_SIZE(state) != 1 || !PyBytes_Check(PyTuple_GET_ITEM(state, 0)) ||
        static_cast<std::size_t>(PyBytes_GET_SIZE(PyTuple_GET_ITEM(state, 0))) % StreamCounts::kBytesAGame != 0) {
        return PendingError::fixed(PyExc_ValueError,
                                   std::string_view("Player.__setstate__(): the state must be a tuple (counts,) of "
                                                    "bytes, 16 a game"));
    }
    PyObject* given = PyTuple_GET_ITEM(state, 0);
    PlayerObject& player = use.object();
    std::optional<StreamCounts> counts =
        StreamCounts::from_bytes(player.key, {reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(given)),
                                              static_cast<std::size_t>(PyBytes_GET_SIZE(given))});
    *player.streams = std::move(*counts);
    return PyRef::new_ref(Py_None);
}

// The type is read first because tp_free releases the memory it is read from. An instance of a
// heap type holds a reference to its type, which is given back last.
void player_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PlayerObject* player = as_player(self);
    delete player->player;
    delete player->streams;
    Py_CLEAR(player->name);
    type->tp_free(self);
    Py_DECREF(type);
}

// %R quotes the name, as in <quorvels_board.Player 'greedy'>.
PyObject* player_repr(PyObject* self) {
    return PyUnicode_FromFormat("<quorvels_board.Player %R>", as_player(self)->name);
}

PyObject* get_name(PyObject* self, void*) { return Py_NewRef(as_player(self)->name); }
// The unsigned conversion keeps a key of 2^63 or more from showing as negative.
PyObject* get_seed(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(as_player(self)->key); }
PyObject* get_threads(PyObject* self, void*) { return PyLong_FromUnsignedLong(as_player(self)->threads); }

// The null setters make the attributes read-only, so name, key and threads stay as new_body set
// them.
PyGetSetDef attributes[] = {
    {"name", get_name, nullptr, "The player's name.", nullptr},
    {"seed", get_seed, nullptr, "The key of the player's draws.", nullptr},
    {"threads", get_threads, nullptr, "The threads the player searches on.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef player_methods[] = {
    python::method_def<kActions, actions_body>(),
    python::method_def<kReduce, reduce_body>(),
    python::method_def<kSetstate, setstate_body>(),
    python::kMethodTableEnd,
};

PyType_Slot class_slots[] = {
    {Py_tp_doc, const_cast<char*>(python::class_doc<kNew>)},
    {Py_tp_new, reinterpret_cast<void*>(&python::new_entry<kNew, new_body>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&player_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(&player_repr)},
    {Py_tp_getset, attributes},
    {Py_tp_methods, nullptr},  // the method table, when the class is made
    {0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE Python code cannot subclass Player, so the type reduce_body pickles
// is Player itself. Cyclic garbage collection is not asked for: the one Python reference held is a
// plain str, which cannot form a cycle.
PyType_Spec class_spec = {
    "quorvels_board.Player",
    static_cast<int>(sizeof(PlayerObject)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    class_slots,
};

PyMethodDef* const method_tables[] = {player_methods};

// constinit requires constant initialisation, so the object is ready before any code that runs at
// load could call get().
constinit python::ClassObject player_class_object(class_spec, method_tables);

}  // namespace

Outcome<PyObject*> get_player_class() { return player_class_object.get(); }

// Fails only when the class object cannot be had; an object of another type is a plain false.
Outcome<bool> is_player(PyObject* object) {
    Outcome<PyObject*> player_class = get_player_class();
    if (!player_class.ok()) return player_class.take_error();
    return PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(player_class.value())) != 0;
}

// The caller must have checked that the object is a Player (is_player). The use moves into the
// result and so lasts as long as it does. Plain new is needed because make_unique cannot reach the
// private constructor.
Outcome<std::unique_ptr<PlayerReplies>> PlayerReplies::take(PyObject* player) {
    python::ObjectUse<PlayerObject> use = python::ObjectUse<PlayerObject>::take(as_player(player), UseMode::Exclusive);
    if (!use) return in_use();
    return std::unique_ptr<PlayerReplies>(new PlayerReplies(std::move(use)));
}

// Answers one round for the games listed, with ids in the order of `games`. The side is ignored
// because each position carries its own side to move.
std::optional<game::batch::IntegerColumn> PlayerReplies::choose(const game::play::GameBatch& batch,
                                                                std::span<const std::uint32_t> games, int /*side*/) {
    const PlayerObject& player = use_.object();
    const std::size_t count = games.size();
    positions_.resize(count);
    // Both arrays get their full size before the loop, since the counts are read back from them
    // after the round and draws_ is built from their elements.
    taken_.assign(count, 0);
    spare_.assign(count, 0);
    ids_.resize(count);
    draws_.clear();
    draws_.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        // Three indices meet here: k is the place in this round, `at` the place in the batch,
        // `game` the stream index. With first_game 100 and games {0, 2}, k = 1 gives at = 2 and
        // game = 102.
        const std::uint32_t at = games[k];
        const std::uint64_t game = batch.first_game() + at;
        positions_[k] = {batch.boards()[at], batch.to_move()[at], batch.plies()[at]};
        counts_of(*player.streams, game, taken_[k], spare_[k]);
        draws_.emplace_back(player.key, game, taken_[k], spare_[k]);
    }
    player.player->choose_round(positions_, batch.setup().rules.horizon, draws_, ids_.data());
    // Recorded in drawn_, not in the object, so a call that fails later changes nothing there. A
    // game asked again in this call finds these counts first, through counts_of.
    for (std::size_t k = 0; k < count; ++k) drawn_.keep(batch.first_game() + games[k], taken_[k], spare_[k]);
    // The column points into ids_ and does not own it, so it must be read before the next choose()
    // or the end of this object.
    return game::batch::IntegerColumn{reinterpret_cast<const unsigned char*>(ids_.data()), sizeof(std::int16_t),
                                      game::batch::IntegerType::I16, false};
}

// The exclusive use has been held since take(), so the counts updated here are still the ones
// choose() started from.
void PlayerReplies::keep() { keep_into(*use_.object().streams); }

}  // namespace quorvels::board
