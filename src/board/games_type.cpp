// The Games class: construction from the setup, the read-only attributes,
// length, repr, the garbage collector's slots and the release of the batch.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "board/games_methods.h"
#include "board/games_object.h"
#include "board/method_support.h"
#include "board/player_class.h"
#include "board/puct_class.h"
#include "game/players/player_names.h"
#include "python/binding.h"
#include "python/class_object.h"
#include "python/envelope.h"
#include "python/index_argument.h"
#include "python/method.h"

namespace quorvels::board {
namespace {

using game::play::Autoreset;
using game::play::GameSetup;
using game::play::OpponentKind;
using python::keyword_only;
using python::positional;

// Builds a Games from Python arguments, exposes its attributes and frees it. The constructor turns
// each argument into a GamesSetup field, and new_games makes the Boards, the named player if there
// is one and the batch that plays on those cells; a copy enters at new_games too, with the batch
// to copy. The finished object owns all of these, so teardown releases the batch before what it
// points to. Attributes that read changing state go through GamesUse, which marks both the games
// and their Boards as in use.
constexpr auto kNew =
    python::constructor(kGamesClass,
                        {positional("n", "1"), keyword_only("frogs", "2"), keyword_only("openings", "None"),
                         keyword_only("first_player", "1"), keyword_only("horizon", "200"),
                         keyword_only("shaping", "0.0"), keyword_only("opponent", "'random'"),
                         keyword_only("agent_player", "1"), keyword_only("autoreset_mode", "'NextStep'"),
                         keyword_only("obs_dtype", "'float32'"), keyword_only("masks", "True"),
                         keyword_only("seed", "None"), keyword_only("first_game", "0"), keyword_only("threads", "1")},
                        "n games of the frog and lily-pad game, played on the cells of a Boards of\n"
                        "their own (games.boards), one call a step for the whole batch.\n\n"
                        "Openings: frogs of each colour on distinct random cells, or one of the\n"
                        "fixed openings (a buffer of k * 64 cell codes), drawn among those not over\n"
                        "at once. opponent: 'random', 'greedy', 'alphabeta:D' (negamax to D plies),\n"
                        "'mcts:S' (UCT with S simulations), a Player (its own seed and draws), a\n"
                        "Puct with an evaluator (its actions, from its own draws), None (self-play:\n"
                        "each step is one ply of the side to move) or a callable opponent(obs, mask)\n"
                        "returning an id per game.\n"
                        "autoreset_mode: 'NextStep', 'SameStep' or 'Disabled'. obs_dtype: 'float32',\n"
                        "'uint8' or 'bool'. masks=False leaves the masks out. Each game draws from\n"
                        "its own stream, keyed by seed (None: fresh entropy), as game first_game + i.\n"
                        "threads: the threads a named opponent searches on (the same plies on any;\n"
                        "a Player or Puct searches on its own).");

// What an opponent can be, after "must be".
std::string opponent_forms() {
    // The limits come from the players' own constants, so the message follows them when they
    // change. The text starts with a space because it is appended straight to the argument's name,
    // in the TypeError as well as the ValueError.
    return " must be 'random', 'greedy', 'alphabeta:D' (D from 1 to " + std::to_string(game::players::kMostDepth) +
           "), 'mcts:S' (S from 1 to " + std::to_string(game::players::kMostSimulations) +
           "), a quorvels_board.Player or Puct, None or a callable";
}

// The position of a name is its Autoreset value: named_choice returns the index, which is cast to
// the enum, and the attribute indexes this table with the enum. Keep the order equal to the
// enumerators' and to the table of the same name that pickling uses, or a mode would come back as
// another one.
constexpr std::string_view kAutoresetNames[] = {"NextStep", "SameStep", "Disabled"};
// Indexed by ObsType under the same rule: the order here, in the enum and in the pickling table
// must agree.
constexpr std::string_view kObsTypeNames[] = {"float32", "uint8", "bool"};

// A game's (4, 8, 8) planes in one obs dtype.
constexpr OutKind planes_out_kind(unsigned elements, ResultFormat result, std::string_view items,
                                  std::string_view formats) noexcept {
    // The block is one game's share of the output, 4 * 8 * 8 = 256 items. The number of games is
    // not part of it, so one constant serves a batch of any size.
    return {.elements = elements,
            .result = result,
            .items = items,
            .formats = formats,
            .block = {4, 8, 8},
            .block_rank = 3};
}

// The uint8 and bool planes accept the same one-byte buffers, whichever of the three formats these
// declare. The two kinds differ in the format of the result and in the order in which the formats
// are named.
constexpr unsigned kOneByteItems = kSignedByteItems | kUnsignedByteItems | kBoolItems;
constexpr OutKind kFloatPlanesOut = planes_out_kind(kFloat32Items, ResultFormat::Float32, "float32", "'f'");
constexpr OutKind kBytePlanesOut =
    planes_out_kind(kOneByteItems, ResultFormat::UInt8, "one-byte values", "'B', '?' or 'b'");
constexpr OutKind kBoolPlanesOut =
    planes_out_kind(kOneByteItems, ResultFormat::Bool, "one-byte values", "'?', 'B' or 'b'");

// The repr of a caller's object can run Python code and raise. That error is cleared and a fixed
// text used instead, so the caller still gets the message about the bad argument.
std::string repr_text(PyObject* object) {
    if (PyRef text = PyRef::steal(PyObject_Repr(object))) return python::string_text(text.get());
    PyErr_Clear();
    return "<unprintable object>";
}

// The index of `given` among `names` when it is one of them as a str.
template <std::size_t N>
Outcome<std::size_t> named_choice(PyObject* given, const std::string_view (&names)[N], python::ArgumentName name) {
    // The list is built before the checks because both errors quote it. With three names the
    // separator is a comma before the second and \"or\" before the last: 'NextStep', 'SameStep' or
    // 'Disabled'.
    std::string choices;
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0) choices += i + 1 == N ? " or " : ", ";
        choices += "'" + std::string(names[i]) + "'";
    }
    if (!PyUnicode_Check(given)) {
        return PendingError::composed(PyExc_TypeError, argument_text(name) + " must be " + choices + ", not '" +
                                                           python::type_qualname_text(given) + "'");
    }
    // The match is exact, case included: 'SameStep' gives 1, while 'samestep' falls through to the
    // ValueError. Callers cast the index to an enum, so it must stay the position in the table.
    const std::string text = python::string_text(given);
    for (std::size_t i = 0; i < N; ++i) {
        if (text == names[i]) return i;
    }
    return PendingError::composed(PyExc_ValueError,
                                  argument_text(name) + " must be " + choices + ", not " + repr_text(given));
}

Outcome<long long> ranged(PyObject* given, long long low, long long high, python::ArgumentName name) {
    // The wording is passed as a callable, so the text is put together only if integer_in_range
    // asks for it. The lambda captures by reference, which is fine because it is used within this
    // call.
    const auto range = [&] {
        return argument_text(name) + " must be an integer from " + std::to_string(low) + " to " + std::to_string(high);
    };
    return python::integer_in_range(given, low, high, name.parameter, range);
}

// k * 64 bytes of cell codes, any one-byte format, in C order.
Outcome<std::vector<game::Board>> read_openings(PyObject* given, python::ArgumentName name) {
    const std::string expected = argument_text(name) + " must be None or a buffer of k * 64 cell codes (0 to 3)";
    if (!PyObject_CheckBuffer(given)) {
        return PendingError::composed(PyExc_TypeError, expected + ", not '" + python::type_qualname_text(given) + "'");
    }
    BufferView view;
    // This request asks for strides and a format but not for write access, so read-only and
    // non-contiguous buffers can be taken too. gather_items below brings the items into one run.
    if (!view.acquire(given, PyBUF_RECORDS_RO)) return PendingError::fetch();
    // With items of one byte, the item count below is also the byte count, which the size check
    // and the copy rely on.
    if (view.itemsize() != 1 || !integer_format(view.format(), 1, true)) {
        return PendingError::composed(PyExc_TypeError,
                                      expected + ", not a buffer of format '" + std::string(view.format()) + "'");
    }
    const auto size = static_cast<std::size_t>(view.item_count());
    // An empty buffer is refused as well, since zero would pass the remainder test and leave a
    // list without openings. 128 bytes make two openings; 130 leave a remainder of 2 and are
    // refused.
    if (size == 0 || size % game::kCellCount != 0) {
        return PendingError::composed(PyExc_ValueError, expected + ", not " + std::to_string(size) + " bytes");
    }
    std::vector<game::Board> openings(size / game::kCellCount);
    // Written through a byte pointer, so a Board has to be exactly its kCellCount cell bytes with
    // no padding. The vector was sized for that above.
    gather_items(view, reinterpret_cast<unsigned char*>(openings.data()));
    // The check runs on the copy, not on the caller's buffer, so the codes checked are the codes
    // kept even if the buffer is written to meanwhile. Bytes are read unsigned: a signed -1 shows
    // up as 255 and is refused. The reported index counts through all openings, so byte 70 is cell
    // 6 of the second one.
    for (std::size_t i = 0; i < size; ++i) {
        const auto code = reinterpret_cast<const unsigned char*>(openings.data())[i];
        if (code > 3) {
            return PendingError::composed(PyExc_ValueError,
                                          expected + ", not " + std::to_string(code) + " at byte " + std::to_string(i));
        }
    }
    return openings;
}

Outcome<PyRef> new_body(PyTypeObject* type, const python::Arguments<kNew>& arguments) {
    GamesSetup made;
    GameSetup& setup = made.setup;
    // An argument left out arrives as null. The defaults in the signature above are text, so the
    // value really used is the one set in this function or the initial value of the GameSetup
    // field; change both together.
    const auto slot = [&](std::string_view parameter) { return arguments[kNew.slot_of(parameter)]; };
    const auto name = [&](std::string_view parameter) { return arguments.name(kNew.slot_of(parameter)); };
    made.count = 1;
    if (PyObject* given = slot("n")) {
        Outcome<long long> count = ranged(given, 1, kMaxBoards, name("n"));
        if (!count.ok()) return count.take_error();
        made.count = static_cast<Py_ssize_t>(count.value());
    }
    if (PyObject* given = slot("frogs")) {
        Outcome<long long> frogs = ranged(given, 1, 32, name("frogs"));
        if (!frogs.ok()) return frogs.take_error();
        setup.rules.frogs = static_cast<int>(frogs.value());
    }
    // None stays as the attribute's value when there are no fixed openings. Pickling hands this
    // object back as the openings argument, so it must remain something the constructor accepts:
    // None or a bytes object.
    made.openings = PyRef::new_ref(Py_None);
    if (given(slot("openings"))) {
        Outcome<std::vector<game::Board>> openings = read_openings(slot("openings"), name("openings"));
        if (!openings.ok()) return openings.take_error();
        setup.rules.openings = openings.take_value();
        // The bytes object is made from the checked cells and not from the caller's buffer, so
        // later writes to that buffer change neither the attribute nor the rules. It has to be
        // made here, while the cells are still in the setup, which new_games moves into the batch.
        PyRef bytes = PyRef::steal(
            PyBytes_FromStringAndSize(reinterpret_cast<const char*>(setup.rules.openings.data()),
                                      static_cast<Py_ssize_t>(setup.rules.openings.size() * game::kCellCount)));
        if (!bytes) return PendingError::fetch();
        made.openings = std::move(bytes);
    }
    // Both arguments name a side, 1 or 2, and share one check. The conditional picks the field to
    // assign: first_player belongs to the rules, agent_player to the setup itself.
    for (std::string_view player : {"first_player", "agent_player"}) {
        if (PyObject* given = slot(player)) {
            Outcome<long long> value = ranged(given, 1, 2, name(player));
            if (!value.ok()) return value.take_error();
            (player == "first_player" ? setup.rules.first_player : setup.agent_player) =
                static_cast<int>(value.value());
        }
    }
    if (PyObject* given = slot("horizon")) {
        // The upper bound is the largest value the 32-bit field holds, so the cast below loses
        // nothing.
        Outcome<long long> horizon = ranged(given, 1, UINT32_MAX, name("horizon"));
        if (!horizon.ok()) return horizon.take_error();
        setup.rules.horizon = static_cast<std::uint32_t>(horizon.value());
    }
    if (PyObject* given = slot("shaping")) {
        const std::string expected = argument_text(name("shaping")) + " must be a finite number";
        // Integers are taken as well as floats, and so are True and False, since bool is a
        // subclass of int. A str or another type that merely converts to a float is refused.
        if (!PyFloat_Check(given) && !PyLong_Check(given)) {
            return PendingError::composed(PyExc_TypeError,
                                          expected + ", not '" + python::type_qualname_text(given) + "'");
        }
        const double shaping = PyFloat_AsDouble(given);
        // -1.0 is both a valid weight and the error value of PyFloat_AsDouble, so only the pending
        // exception tells them apart. An int too large for a double fails here with OverflowError,
        // before the finiteness test.
        if (shaping == -1.0 && PyErr_Occurred() != nullptr) return PendingError::fetch();
        if (!std::isfinite(shaping)) {
            return PendingError::composed(PyExc_ValueError, expected + ", not " + repr_text(given));
        }
        setup.rules.shaping = shaping;
    }
    // The kind decides who answers the agent: Random needs no player object, Player stands for a
    // named search, SelfPlay for None, and Rounds for a Player, a Puct or a callable given as an
    // object.
    setup.opponent = OpponentKind::Random;
    if (PyObject* given = slot("opponent")) {
        if (given == Py_None) {
            setup.opponent = OpponentKind::SelfPlay;
        } else if (PyUnicode_Check(given)) {
            const std::optional<game::players::PlayerName> player =
                game::players::parse_player_name(python::string_text(given));
            if (!player) {
                return PendingError::composed(
                    PyExc_ValueError, argument_text(name("opponent")) + opponent_forms() + ", not " + repr_text(given));
            }
            // 'random' keeps the kind set above; a name such as 'alphabeta:4' changes it to
            // Player. The name is only checked here: new_games parses it again and makes the
            // player.
            if (player->kind != game::players::PlayerKind::Random) setup.opponent = OpponentKind::Player;
        } else if (Outcome<bool> player = is_player(given); !player.ok()) {
            return player.take_error();
        } else if (Outcome<bool> puct = is_puct(given); !puct.ok()) {
            // The Puct test comes before the test for a callable, so that a Puct without an
            // evaluator gets its own error and cannot pass as a plain callable.
            return puct.take_error();
        } else if (puct.value()) {
            if (!has_evaluator(given)) {
                return PendingError::composed(PyExc_ValueError, argument_text(name("opponent")) +
                                                                    " must be a quorvels_board.Puct with an evaluator "
                                                                    "(Puct(..., evaluator=...)), not one without");
            }
            setup.opponent = OpponentKind::Rounds;
        } else if (player.value() || PyCallable_Check(given)) {
            setup.opponent = OpponentKind::Rounds;
        } else {
            return PendingError::composed(PyExc_TypeError, argument_text(name("opponent")) + opponent_forms() +
                                                               ", not '" + python::type_qualname_text(given) + "'");
        }
        // The object is kept as given, whatever its kind. new_games reads the name or the class
        // from it, and the attribute and pickling return it.
        made.opponent = PyRef::new_ref(given);
    } else {
        // The default is stored as a str, just as if the caller had passed 'random', so new_games
        // always gets an opponent object to look at and never null.
        made.opponent = PyRef::steal(PyUnicode_FromString("random"));
        if (!made.opponent) return PendingError::fetch();
    }
    if (PyObject* given = slot("autoreset_mode")) {
        Outcome<std::size_t> mode = named_choice(given, kAutoresetNames, name("autoreset_mode"));
        if (!mode.ok()) return mode.take_error();
        setup.autoreset = static_cast<Autoreset>(mode.value());
    }
    made.obs_type = ObsType::Float32;
    if (PyObject* given = slot("obs_dtype")) {
        Outcome<std::size_t> obs = named_choice(given, kObsTypeNames, name("obs_dtype"));
        if (!obs.ok()) return obs.take_error();
        made.obs_type = static_cast<ObsType>(obs.value());
    }
    made.masks = true;
    if (PyObject* given = slot("masks")) {
        // Only real bools pass; 0 and 1 are refused. True is a single object, so comparing
        // pointers below is enough.
        if (!PyBool_Check(given)) {
            return PendingError::composed(PyExc_TypeError, argument_text(name("masks")) +
                                                               " must be True or False, not '" +
                                                               python::type_qualname_text(given) + "'");
        }
        made.masks = given == Py_True;
    }
    made.threads = 1;
    if (PyObject* given = slot("threads")) {
        Outcome<long long> threads = ranged(given, 1, kMostThreads, name("threads"));
        if (!threads.ok()) return threads.take_error();
        made.threads = static_cast<unsigned>(threads.value());
    }
    Outcome<std::uint64_t> key = seed_key(slot("seed"), name("seed"));
    if (!key.ok()) return key.take_error();
    made.key = key.value();
    made.first_game = 0;
    if (PyObject* given = slot("first_game")) {
        const auto range = [&] {
            return argument_text(name("first_game")) + " must be an integer from 0 to 18446744073709551615";
        };
        // The whole unsigned 64-bit range is allowed, which the long long bounds of ranged()
        // cannot express, so this argument has a check of its own.
        Outcome<std::uint64_t> first =
            python::unsigned_in_range(given, UINT64_MAX, python::IntegerForms::WithIndex, "first_game", range);
        if (!first.ok()) return first.take_error();
        made.first_game = first.value();
    }
    // The null batch asks for fresh games: new_games then validates the setup as a whole, which
    // the checks on single arguments above do not do.
    return new_games(type, std::move(made), nullptr);
}

int games_traverse(PyObject* self, visitproc visit, void* arg) {
    GamesObject* games = as_games(self);
    // An instance of a heap type holds a reference to its type, so the type is visited too. The
    // openings are not, because bytes or None cannot lead back to the games.
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(games->boards);
    Py_VISIT(games->opponent);
    if (games->play_obs != nullptr) Py_VISIT(games->play_obs->exporter());
    if (games->play_mask != nullptr) Py_VISIT(games->play_mask->exporter());
    return 0;
}

// Only the opponent and the exporters of play()'s outs can lead back to the
// games; the boards stay while the batch plays on them.
int games_clear(PyObject* self) {
    GamesObject* games = as_games(self);
    Py_CLEAR(games->opponent);
    // The field is set to null before the delete runs. Letting go of an exporter can run Python
    // code, which then finds null here and not a pointer to an object half destroyed.
    delete std::exchange(games->play_obs, nullptr);
    delete std::exchange(games->play_mask, nullptr);
    return 0;
}

void games_dealloc(PyObject* self) {
    python::call_envelope_unraisable([&]() -> Status {
        // The type is read first because it is needed after the object's memory is gone: tp_free
        // releases the instance, and only then is the instance's reference to its heap type
        // dropped.
        PyTypeObject* type = Py_TYPE(self);
        // Untracked before any field goes, so that a collection started by the releases below does
        // not traverse a partly destroyed object.
        PyObject_GC_UnTrack(self);
        GamesObject* games = as_games(self);
        // The batch goes first: it was built with a pointer to the player and a span over the
        // cells of the Boards, both of which are released further down.
        delete games->batch;
        delete games->play_obs;
        delete games->play_mask;
        delete games->player;
        Py_CLEAR(games->opponent);
        Py_CLEAR(games->openings);
        Py_CLEAR(games->boards);
        type->tp_free(self);
        Py_DECREF(type);
        return Success{};
    });
}

Py_ssize_t games_length(PyObject* self) { return as_boards(as_games(self)->boards)->count; }

PyObject* games_repr(PyObject* self) {
    return PyUnicode_FromFormat("<quorvels_board.Games n=%zd>", games_length(self));
}

// -- attributes ------------------------------------------------------------------

PyObject* text_of(std::string_view text) {
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// A read-only memoryview of a copy of `bytes`, cast to `format` with `shape`.
Outcome<PyRef> frozen_column(const void* bytes, Py_ssize_t count, Py_ssize_t itemsize, const char* format) {
    // The bytes object is an immutable copy, so the view on it is read-only and later steps do not
    // show in it. The cast gives the items their type: the plies of 3 games are 3 * 4 = 12 bytes,
    // seen as 3 items of format 'I'.
    PyRef copy = PyRef::steal(PyBytes_FromStringAndSize(static_cast<const char*>(bytes), count * itemsize));
    if (!copy) return PendingError::fetch();
    PyRef view = PyRef::steal(PyMemoryView_FromObject(copy.get()));
    if (!view) return PendingError::fetch();
    PyRef cast = PyRef::steal(PyObject_CallMethod(view.get(), "cast", "s", format));
    if (!cast) return PendingError::fetch();
    return cast;
}

// Attributes that read the games' state take a shared use, as the readers do.
template <class Read>
PyObject* state_attribute(PyObject* self, Read&& read) {
    // The use lasts until `read` has returned, so a column is fully copied before the games can be
    // taken for an exclusive call. If such a call is already running, the attribute raises the
    // RuntimeError of GamesUse::take.
    return python::call_envelope([&]() -> Outcome<PyRef> {
        Outcome<GamesUse> use = GamesUse::take(self, UseMode::Shared);
        if (!use.ok()) return use.take_error();
        return read(use.value().object(), *use.value().object().batch);
    });
}

PyObject* get_to_move(PyObject* self, void*) {
    return state_attribute(self, [self](const GamesObject&, const game::play::GameBatch& batch) {
        return frozen_column(batch.to_move(), games_length(self), 1, "b");
    });
}

PyObject* get_plies(PyObject* self, void*) {
    return state_attribute(self, [self](const GamesObject&, const game::play::GameBatch& batch) {
        return frozen_column(batch.plies(), games_length(self), sizeof(std::uint32_t), "I");
    });
}

PyObject* get_started(PyObject* self, void*) {
    return state_attribute(self, [](const GamesObject&, const game::play::GameBatch& batch) -> Outcome<PyRef> {
        return PyRef::new_ref(batch.started() ? Py_True : Py_False);
    });
}

PyObject* get_seed(PyObject* self, void*) {
    return state_attribute(self, [](const GamesObject&, const game::play::GameBatch& batch) -> Outcome<PyRef> {
        PyRef key = PyRef::steal(PyLong_FromUnsignedLongLong(batch.key()));
        if (!key) return PendingError::fetch();
        return key;
    });
}

PyObject* get_cells(PyObject* self, void*) {
    // The view is on the Boards itself and copies nothing, so it shows each later change of the
    // cells. It keeps the Boards alive, not the Games, and toreadonly() stops writes through this
    // view only.
    PyRef view = PyRef::steal(PyMemoryView_FromObject(as_games(self)->boards));
    if (!view) return nullptr;
    return PyObject_CallMethod(view.get(), "toreadonly", nullptr);
}

PyObject* get_boards(PyObject* self, void*) { return Py_NewRef(as_games(self)->boards); }
PyObject* get_n(PyObject* self, void*) { return PyLong_FromSsize_t(games_length(self)); }
PyObject* get_opponent(PyObject* self, void*) {
    // Null after games_clear has dropped the opponent; None is returned then, as copying and
    // pickling also do.
    PyObject* opponent = as_games(self)->opponent;
    return Py_NewRef(opponent == nullptr ? Py_None : opponent);
}
PyObject* get_openings(PyObject* self, void*) { return Py_NewRef(as_games(self)->openings); }
PyObject* get_obs_dtype(PyObject* self, void*) {
    return text_of(kObsTypeNames[static_cast<std::size_t>(as_games(self)->obs_type)]);
}
PyObject* get_masks(PyObject* self, void*) { return PyBool_FromLong(as_games(self)->masks ? 1 : 0); }
// Unlike to_move or plies, the attributes that describe the setup take no use, so they can be read
// while a call on the games is running, for example from within a callable opponent.
PyObject* get_autoreset_mode(PyObject* self, void*) {
    return text_of(kAutoresetNames[static_cast<std::size_t>(as_games(self)->batch->setup().autoreset)]);
}
PyObject* get_frogs(PyObject* self, void*) { return PyLong_FromLong(as_games(self)->batch->setup().rules.frogs); }
PyObject* get_first_player(PyObject* self, void*) {
    return PyLong_FromLong(as_games(self)->batch->setup().rules.first_player);
}
PyObject* get_agent_player(PyObject* self, void*) {
    return PyLong_FromLong(as_games(self)->batch->setup().agent_player);
}
PyObject* get_horizon(PyObject* self, void*) {
    return PyLong_FromUnsignedLong(as_games(self)->batch->setup().rules.horizon);
}
PyObject* get_shaping(PyObject* self, void*) {
    return PyFloat_FromDouble(as_games(self)->batch->setup().rules.shaping);
}
PyObject* get_first_game(PyObject* self, void*) {
    return PyLong_FromUnsignedLongLong(as_games(self)->batch->first_game());
}
PyObject* get_threads(PyObject* self, void*) { return PyLong_FromUnsignedLong(as_games(self)->threads); }

// No row has a setter, so assigning to one of these attributes raises AttributeError. The row of
// nulls ends the table and must stay last.
PyGetSetDef attributes[] = {
    {"n", get_n, nullptr, "The number of games.", nullptr},
    {"boards", get_boards, nullptr, "The Boards whose cells the games are played on.", nullptr},
    {"cells", get_cells, nullptr, "The cells of every game, (n, 8, 8) bytes, read-only and live.", nullptr},
    {"to_move", get_to_move, nullptr, "The side to move in each game (int8), a copy taken now.", nullptr},
    {"plies", get_plies, nullptr, "The plies played in each game (uint32), a copy taken now.", nullptr},
    {"started", get_started, nullptr, "Whether reset() was called.", nullptr},
    {"seed", get_seed, nullptr, "The key of the games' draws.", nullptr},
    {"frogs", get_frogs, nullptr, "Frogs of each colour in a random opening.", nullptr},
    {"openings", get_openings, nullptr, "The fixed openings as bytes (k * 64), or None.", nullptr},
    {"first_player", get_first_player, nullptr, "The side that moves first.", nullptr},
    {"horizon", get_horizon, nullptr, "The plies after which a game is truncated.", nullptr},
    {"shaping", get_shaping, nullptr, "The weight of the change of the frog lead in the rewards.", nullptr},
    {"opponent", get_opponent, nullptr,
     "'random', a player's name, a Player or Puct, None (self-play) or the callable.", nullptr},
    {"agent_player", get_agent_player, nullptr, "The agent's side when there is an opponent.", nullptr},
    {"autoreset_mode", get_autoreset_mode, nullptr, "'NextStep', 'SameStep' or 'Disabled'.", nullptr},
    {"obs_dtype", get_obs_dtype, nullptr, "'float32', 'uint8' or 'bool'.", nullptr},
    {"masks", get_masks, nullptr, "Whether the calls return masks.", nullptr},
    {"first_game", get_first_game, nullptr, "The index whose draws game 0 takes.", nullptr},
    {"threads", get_threads, nullptr, "The threads a named opponent searches on.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot class_slots[] = {
    {Py_tp_doc, const_cast<char*>(python::class_doc<kNew>)},
    {Py_tp_new, reinterpret_cast<void*>(&python::new_entry<kNew, new_body>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&games_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(&games_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(&games_clear)},
    {Py_tp_repr, reinterpret_cast<void*>(&games_repr)},
    {Py_tp_getset, attributes},
    {Py_tp_methods, nullptr},  // the method tables joined, when the class is made
    {Py_sq_length, reinterpret_cast<void*>(&games_length)},
    {0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE the class cannot be subclassed. The collector flag is needed because
// an opponent can refer back to its games, and it obliges the class to have the traverse slot
// above.
PyType_Spec class_spec = {
    "quorvels_board.Games",
    static_cast<int>(sizeof(GamesObject)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_HAVE_GC,
    class_slots,
};

PyMethodDef* const method_tables[] = {games_play_methods, games_view_methods, games_state_methods};

// constinit makes the compiler insist on constant initialisation, so this object is ready before
// any dynamic initialiser runs, in whatever order the files are initialised.
constinit python::ClassObject games_class_object(class_spec, method_tables);

}  // namespace

Outcome<PyObject*> get_games_class() { return games_class_object.get(); }

const OutKind& planes_out(ObsType type) noexcept {
    switch (type) {
        case ObsType::Float32: return kFloatPlanesOut;
        case ObsType::UInt8: return kBytePlanesOut;
        case ObsType::Bool: return kBoolPlanesOut;
    }
    // Reached only with a value outside the enumerators, which an enum can hold after a cast. The
    // references returned are to constants of static storage, so they stay valid.
    return kFloatPlanesOut;
}

Outcome<PyRef> new_games(PyTypeObject* type, GamesSetup&& setup, const game::play::GameBatch* copy_of) {
    // Both paths get a Boards of their own, so a copy never plays on the original's cells. The
    // span made from it is what ties the batch to these cells.
    Outcome<PyRef> boards = new_boards(setup.count);
    if (!boards.ok()) return boards;
    BoardsObject& cells = *as_boards(boards.value().get());
    const std::span<game::Board> span(cells.boards, static_cast<std::size_t>(cells.count));
    // A named player is made anew from its name for every Games, copies too.
    std::unique_ptr<game::players::BatchPlayer> player;
    // Only a str other than 'random' leads to a player here. For the other opponents the pointer
    // stays null, and the batch is built with null.
    if (setup.opponent && PyUnicode_Check(setup.opponent.get())) {
        const std::optional<game::players::PlayerName> name =
            game::players::parse_player_name(python::string_text(setup.opponent.get()));
        if (name && name->kind != game::players::PlayerKind::Random) {
            player = game::players::make_player(*name, setup.threads);
        }
    }
    // Declared after the boards and the player, so that an early return or an exception destroys
    // the batch before the things it points to.
    std::unique_ptr<game::play::GameBatch> batch;
    // A copy takes its setup, key and first game from the batch it copies; those fields of the
    // GamesSetup are left unread, which is why copy_with can leave them empty.
    if (copy_of != nullptr) {
        batch = std::make_unique<game::play::GameBatch>(*copy_of, span, player.get());
    } else {
        // The check has to come before the setup is moved into the batch below. A copy skips it,
        // as its setup passed when the original was made.
        if (std::optional<std::string_view> error = game::play::setup_error(setup.setup)) {
            return PendingError::composed(PyExc_ValueError, "Games(): " + std::string(*error));
        }
        batch = std::make_unique<game::play::GameBatch>(span, std::move(setup.setup), setup.key, setup.first_game,
                                                        player.get());
    }
    batch->set_plane_value(plane_value(setup.obs_type));
    // The Boards' own draws (sample_actions) are keyed by the games' seed too.
    if (copy_of == nullptr) cells.draw_key = setup.key;
    // tp_alloc returns zeroed memory already known to the collector. A traversal before the fields
    // are filled meets nulls, which games_traverse skips.
    PyObject* object = type->tp_alloc(type, 0);
    if (object == nullptr) return PendingError::fetch();
    GamesObject* games = as_games(object);
    games->boards = boards.take_value().release();
    Outcome<bool> player_opponent = is_player(setup.opponent.get());
    if (!player_opponent.ok()) return player_opponent.take_error();
    Outcome<bool> puct_opponent = is_puct(setup.opponent.get());
    if (!puct_opponent.ok()) return puct_opponent.take_error();
    // A name or None also ends up as Callable, so this field says something only when the batch's
    // opponent kind is Rounds; copy_with tests the kind first.
    games->rounds_opponent = player_opponent.value() ? RoundsOpponent::Player
                             : puct_opponent.value() ? RoundsOpponent::Puct
                                                     : RoundsOpponent::Callable;
    // Each release() hands the reference or pointer to the object, and games_dealloc gives it
    // back. The batch and the player must move together, since the batch keeps using that player.
    games->opponent = setup.opponent.release();
    games->openings = setup.openings.release();
    games->batch = batch.release();
    games->player = player.release();
    games->threads = setup.threads;
    games->obs_type = setup.obs_type;
    games->masks = setup.masks;
    games->play_obs = nullptr;
    games->play_mask = nullptr;
    python::ObjectUse<GamesObject>::reset(games);
    return PyRef::steal(object);
}

Outcome<GamesUse> GamesUse::take(PyObject* receiver, UseMode mode) {
    Outcome<PyObject*> games_class = get_games_class();
    if (!games_class.ok()) return games_class.take_error();
    // The receiver is checked before as_games casts it, because the cast itself checks nothing and
    // the fields of another type would be read as those of a Games.
    if (!PyObject_TypeCheck(receiver, reinterpret_cast<PyTypeObject*>(games_class.value()))) {
        return PendingError::composed(PyExc_TypeError, "descriptor requires a 'quorvels_board.Games' object, not '" +
                                                           python::type_qualname_text(receiver) + "'");
    }
    python::ObjectUse<GamesObject> use = python::ObjectUse<GamesObject>::take(as_games(receiver), mode);
    if (!use) {
        return PendingError::fixed(PyExc_RuntimeError,
                                   "Games object is in use by another call (on another thread "
                                   "or further up this one)");
    }
    // Python code can reach the Boards directly through games.boards, so it is taken as well, in
    // the same mode; the use of the games alone would not mark it. The games come first, then the
    // Boards, and if the second fails the first is given up on return.
    Outcome<BoardsUse> boards = BoardsUse::take(use.object().boards, mode);
    if (!boards.ok()) return boards.take_error();
    return GamesUse(std::move(use), boards.take_value());
}

}  // namespace quorvels::board
