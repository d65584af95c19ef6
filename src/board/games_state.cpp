// The copies of Games and pickling: a copy, or an unpickled Games, holds the
// same setup, cells, state and draws, so it plays exactly as the original
// would from there.
#include <cstring>
#include <string>

#include "board/buffer_view.h"
#include "board/games_methods.h"
#include "board/games_object.h"
#include "python/method.h"

namespace quorvels::board {
namespace {

using python::positional_only;

constexpr auto kCopy = python::method(kGamesClass, "copy",
                                      "Independent games with the same setup, cells, state and draws, and the\n"
                                      "same opponent object (a copy of a Player or Puct).");
constexpr auto kCopyProtocol = python::method(kGamesClass, "__copy__", "");
constexpr auto kDeepCopyProtocol = python::method(kGamesClass, "__deepcopy__", {positional_only("memo")}, "");
constexpr auto kReduce = python::method(kGamesClass, "__reduce__", "");
constexpr auto kSetstate = python::method(kGamesClass, "__setstate__", {positional_only("state")}, "");

constexpr const char* kAutoresetNames[] = {"NextStep", "SameStep", "Disabled"};
constexpr const char* kObsTypeNames[] = {"float32", "uint8", "bool"};

// A copy with the same opponent object, but a copy of a Player or Puct: one
// for two Games would play each on the other's draws. A deep copy (with
// `memo`) is entered in the memo before its opponent is copied, so an
// opponent that refers back to the games finds the copy there.
Outcome<PyRef> copy_with(PyObject* self, PyObject* memo) {
    Outcome<GamesUse> use = GamesUse::take(self, UseMode::Shared);
    if (!use.ok()) return use.take_error();
    const GamesObject& games = use.value().object();
    GamesSetup setup{.count = use.value().boards().count,
                     .setup = {},
                     .key = 0,
                     .first_game = 0,
                     .opponent = PyRef::new_ref(games.opponent == nullptr ? Py_None : games.opponent),
                     .openings = PyRef::new_ref(games.openings),
                     .obs_type = games.obs_type,
                     .masks = games.masks,
                     .threads = games.threads};
    Outcome<PyRef> made = new_games(Py_TYPE(self), std::move(setup), games.batch);
    if (!made.ok()) return made;
    PyRef twin = made.take_value();
    // The Boards' own draws go on in the copy as in the original.
    BoardsObject& twin_boards = *as_boards(as_games(twin.get())->boards);
    twin_boards.draw_key = use.value().boards().draw_key;
    twin_boards.draw_calls = use.value().boards().draw_calls;
    PyRef copy_module = PyRef::steal(PyImport_ImportModule("copy"));
    if (!copy_module) return PendingError::fetch();
    if (memo == nullptr) {
        // A Player or Puct opponent is copied, so that the copy draws on its own.
        if (games.batch->setup().opponent != game::play::OpponentKind::Rounds ||
            games.rounds_opponent == RoundsOpponent::Callable) {
            return twin;
        }
        PyRef player = PyRef::steal(PyObject_CallMethod(copy_module.get(), "copy", "O", games.opponent));
        if (!player) return PendingError::fetch();
        Py_SETREF(as_games(twin.get())->opponent, player.release());
        return twin;
    }
    PyRef identity = PyRef::steal(PyLong_FromVoidPtr(self));
    if (!identity || PyObject_SetItem(memo, identity.get(), twin.get()) < 0) return PendingError::fetch();
    PyObject* opponent = as_games(twin.get())->opponent;
    PyRef deep = PyRef::steal(PyObject_CallMethod(copy_module.get(), "deepcopy", "OO", opponent, memo));
    if (!deep) return PendingError::fetch();
    // The opponent's kind does not change: a deep copy of a callable that is not callable fails.
    // (A Player's is a Player, a Puct's a Puct with its evaluator: the classes have no subclasses.)
    if (has_callable_opponent(games) && !PyCallable_Check(deep.get())) {
        return PendingError::fixed(PyExc_TypeError, std::string_view("the deep copy of the opponent is not callable"));
    }
    PyObject* replaced = as_games(twin.get())->opponent;
    as_games(twin.get())->opponent = deep.release();
    Py_XDECREF(replaced);
    return twin;
}

template <const auto& kMethod>
Outcome<PyRef> copy_body(PyObject* self, const python::Arguments<kMethod>& /*unused*/) {
    return copy_with(self, nullptr);
}

Outcome<PyRef> deepcopy_body(PyObject* self, const python::Arguments<kDeepCopyProtocol>& arguments) {
    return copy_with(self, arguments[0]);
}

// Pickles as copyreg.__newobj_ex__(Games, (n,), setup) followed by
// __setstate__ with (cells, state, key, calls): the cells' bytes, the
// state's, and the random state of the Boards' own draws.
Outcome<PyRef> reduce_body(PyObject* self, const python::Arguments<kReduce>& /*unused*/) {
    Outcome<GamesUse> use = GamesUse::take(self, UseMode::Shared);
    if (!use.ok()) return use.take_error();
    const GamesObject& games = use.value().object();
    const BoardsObject& boards = use.value().boards();
    const game::play::GameBatch& batch = *games.batch;
    const game::play::GameSetup& setup = batch.setup();
    PyRef keywords = PyRef::steal(Py_BuildValue(
        "{s:i,s:O,s:i,s:I,s:d,s:O,s:i,s:s,s:s,s:O,s:K,s:K,s:I}", "frogs", setup.rules.frogs, "openings", games.openings,
        "first_player", setup.rules.first_player, "horizon", static_cast<unsigned int>(setup.rules.horizon), "shaping",
        setup.rules.shaping, "opponent", games.opponent == nullptr ? Py_None : games.opponent, "agent_player",
        setup.agent_player, "autoreset_mode", kAutoresetNames[static_cast<std::size_t>(setup.autoreset)], "obs_dtype",
        kObsTypeNames[static_cast<std::size_t>(games.obs_type)], "masks", games.masks ? Py_True : Py_False, "seed",
        static_cast<unsigned long long>(batch.key()), "first_game", static_cast<unsigned long long>(batch.first_game()),
        "threads", games.threads));
    if (!keywords) return PendingError::fetch();
    const std::vector<unsigned char> state = batch.state_bytes();
    PyRef copyreg = PyRef::steal(PyImport_ImportModule("copyreg"));
    if (!copyreg) return PendingError::fetch();
    PyRef rebuild = PyRef::steal(PyObject_GetAttrString(copyreg.get(), "__newobj_ex__"));
    if (!rebuild) return PendingError::fetch();
    PyRef reduced = PyRef::steal(Py_BuildValue(
        "(O(O(n)O)(y#y#KK))", rebuild.get(), reinterpret_cast<PyObject*>(Py_TYPE(self)), boards.count, keywords.get(),
        reinterpret_cast<const char*>(boards.boards), boards.count * static_cast<Py_ssize_t>(game::kCellCount),
        reinterpret_cast<const char*>(state.data()), static_cast<Py_ssize_t>(state.size()),
        static_cast<unsigned long long>(boards.draw_key), static_cast<unsigned long long>(boards.draw_calls)));
    if (!reduced) return PendingError::fetch();
    return reduced;
}

Outcome<PyRef> setstate_body(PyObject* self, const python::Arguments<kSetstate>& arguments) {
    Outcome<GamesUse> use = GamesUse::take(self, UseMode::Exclusive);
    if (!use.ok()) return use.take_error();
    GamesObject& games = use.value().object();
    BoardsObject& boards = use.value().boards();
    const std::string prefix = std::string(python::display_name<kSetstate>) + ": ";
    PyObject* state = arguments[0];
    if (!PyTuple_Check(state) || PyTuple_GET_SIZE(state) != 4 || !PyBytes_Check(PyTuple_GET_ITEM(state, 0)) ||
        !PyBytes_Check(PyTuple_GET_ITEM(state, 1)) || !PyLong_CheckExact(PyTuple_GET_ITEM(state, 2)) ||
        !PyLong_CheckExact(PyTuple_GET_ITEM(state, 3))) {
        return PendingError::fixed(PyExc_TypeError, std::string_view("Games.__setstate__(): the state must be a tuple "
                                                                     "(cells, state, key, calls) of two bytes objects "
                                                                     "and two ints"));
    }
    std::uint64_t words[2];
    for (std::size_t k = 0; k < 2; ++k) {
        words[k] = PyLong_AsUnsignedLongLong(PyTuple_GET_ITEM(state, static_cast<Py_ssize_t>(k + 2)));
        if (words[k] == static_cast<std::uint64_t>(-1) && PyErr_Occurred() != nullptr) {
            PyErr_Clear();
            return PendingError::fixed(PyExc_ValueError, std::string_view("Games.__setstate__(): the key and the "
                                                                          "calls must be integers from 0 to "
                                                                          "18446744073709551615"));
        }
    }
    PyObject* cells = PyTuple_GET_ITEM(state, 0);
    const Py_ssize_t expected = boards.count * static_cast<Py_ssize_t>(game::kCellCount);
    if (PyBytes_GET_SIZE(cells) != expected) {
        return PendingError::composed(PyExc_ValueError, prefix + "the cells must be " + std::to_string(expected) +
                                                            " bytes (64 per game), not " +
                                                            std::to_string(PyBytes_GET_SIZE(cells)));
    }
    PyObject* game_state = PyTuple_GET_ITEM(state, 1);
    const auto* state_data = reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(game_state));
    if (std::optional<std::string_view> error =
            games.batch->set_state_bytes({state_data, static_cast<std::size_t>(PyBytes_GET_SIZE(game_state))})) {
        return PendingError::composed(PyExc_ValueError, prefix + std::string(*error));
    }
    std::memcpy(boards.boards, PyBytes_AS_STRING(cells), static_cast<std::size_t>(expected));
    boards.draw_key = words[0];
    boards.draw_calls = words[1];
    return PyRef::new_ref(Py_None);
}

}  // namespace

PyMethodDef games_state_methods[] = {
    python::method_def<kCopy, copy_body<kCopy>>(),
    python::method_def<kCopyProtocol, copy_body<kCopyProtocol>>(),
    python::method_def<kDeepCopyProtocol, deepcopy_body>(),
    python::method_def<kReduce, reduce_body>(),
    python::method_def<kSetstate, setstate_body>(),
    python::kMethodTableEnd,
};

}  // namespace quorvels::board
