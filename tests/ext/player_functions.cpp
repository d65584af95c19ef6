// The players of the game core over positions given as bytes, for the tests'
// references: each call makes the player, plays one ply in every game and
// returns what the player reports. Positions are `cells` (64 bytes a game),
// `sides` (one byte a game, 1 or 2) and `plies` (native uint32 a game);
// `key` is (key, first_game): each game's stream from its first word, the
// streams going on from search to search where a call makes several.
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <vector>

#include "board/puct_object.h"
#include "game/players/alphabeta.h"
#include "game/players/greedy.h"
#include "game/players/mask_position.h"
#include "game/players/player_names.h"
#include "game/players/puct.h"
#include "game/players/uct.h"
#include "python/py_ref.h"
#include "testing_module.h"

namespace quorvels::testing {
namespace {

namespace players = game::players;
using python::PyRef;

// Buffers taken by PyArg_ParseTuple's y*, released on every path.
struct Buffers {
    Py_buffer items[3]{};
    ~Buffers() {
        for (Py_buffer& item : items) {
            if (item.obj != nullptr) PyBuffer_Release(&item);
        }
    }
};

// The streams of a call's games, each from its first word.
struct Streams {
    std::vector<std::uint64_t> taken;
    std::vector<std::uint64_t> spare;
    players::GameStreams streams;

    Streams(const Streams&) = delete;
    Streams(std::uint64_t key, std::uint64_t first_game, std::size_t count)
        : taken(count), spare(count), streams{key, first_game, taken.data(), spare.data()} {}
};

bool positions_of(const Buffers& buffers, int horizon, std::vector<players::Position>& positions) {
    const Py_buffer& cells = buffers.items[0];
    const Py_buffer& sides = buffers.items[1];
    const Py_buffer& plies = buffers.items[2];
    const Py_ssize_t count = cells.len / 64;
    if (cells.len != count * 64 || sides.len != count || plies.len != count * 4 || horizon < 0) {
        PyErr_SetString(PyExc_ValueError, "64 cell bytes, one side byte and one uint32 ply count a game");
        return false;
    }
    positions.resize(static_cast<std::size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
        players::Position& position = positions[static_cast<std::size_t>(i)];
        std::memcpy(position.board.cells.data(), static_cast<const char*>(cells.buf) + 64 * i, 64);
        position.to_move = static_cast<const std::uint8_t*>(sides.buf)[i];
        std::memcpy(&position.plies, static_cast<const char*>(plies.buf) + 4 * i, 4);
        if (position.to_move != 1 && position.to_move != 2) {
            PyErr_SetString(PyExc_ValueError, "sides are 1 and 2");
            return false;
        }
    }
    return true;
}

template <class T>
PyObject* bytes_of(const std::vector<T>& values) {
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(values.data()),
                                     static_cast<Py_ssize_t>(values.size() * sizeof(T)));
}

// The one catcher of these functions: core failures are C++ exceptions.
template <class Body>
PyObject* guarded(Body&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (const std::exception& error) {
        PyErr_SetString(PyExc_RuntimeError, error.what());
        return nullptr;
    }
}

// players_greedy(cells, sides, plies, horizon, key, threads) -> int16 plies
PyObject* players_greedy(PyObject*, PyObject* args) {
    Buffers in;
    int horizon = 0;
    std::uint64_t key = 0;
    std::uint64_t first_game = 0;
    unsigned threads = 1;
    if (!PyArg_ParseTuple(args, "y*y*y*i(KK)I", &in.items[0], &in.items[1], &in.items[2], &horizon, &key, &first_game,
                          &threads)) {
        return nullptr;
    }
    return guarded([&]() -> PyObject* {
        std::vector<players::Position> positions;
        if (!positions_of(in, horizon, positions)) return nullptr;
        std::vector<std::int16_t> plies(positions.size());
        Streams streams(key, first_game, positions.size());
        players::GreedyPlayer(threads).play(positions, static_cast<std::uint32_t>(horizon), streams.streams,
                                            plies.data());
        return bytes_of(plies);
    });
}

// players_alphabeta(cells, sides, plies, horizon, depth, key, threads) ->
// (int16 plies, int32 scores, positions visited)
PyObject* players_alphabeta(PyObject*, PyObject* args) {
    Buffers in;
    int horizon = 0;
    int depth = 1;
    std::uint64_t key = 0;
    std::uint64_t first_game = 0;
    unsigned threads = 1;
    if (!PyArg_ParseTuple(args, "y*y*y*ii(KK)I", &in.items[0], &in.items[1], &in.items[2], &horizon, &depth, &key,
                          &first_game, &threads)) {
        return nullptr;
    }
    return guarded([&]() -> PyObject* {
        std::vector<players::Position> positions;
        if (!positions_of(in, horizon, positions)) return nullptr;
        if (depth < 1) {
            PyErr_SetString(PyExc_ValueError, "depth is at least 1");
            return nullptr;
        }
        std::vector<std::int16_t> plies(positions.size());
        std::vector<std::int32_t> scores(positions.size());
        Streams streams(key, first_game, positions.size());
        const std::uint64_t visited =
            players::AlphaBetaPlayer(depth, threads)
                .search(positions, static_cast<std::uint32_t>(horizon), streams.streams, plies.data(), scores.data());
        PyRef ply_bytes = PyRef::steal(bytes_of(plies));
        PyRef score_bytes = PyRef::steal(bytes_of(scores));
        if (!ply_bytes || !score_bytes) return nullptr;
        return Py_BuildValue("(OOK)", ply_bytes.get(), score_bytes.get(), static_cast<unsigned long long>(visited));
    });
}

// players_uct(cells, sides, plies, horizon, simulations, exploration, key,
// threads, searches) -> (int16 plies, float32 values, uint32 visits (513 a
// game), plies played, nodes, pool bytes): `searches` calls on one player,
// the streams going on; the results are the last call's, the pool's size
// after all of them.
PyObject* players_uct(PyObject*, PyObject* args) {
    Buffers in;
    int horizon = 0;
    unsigned simulations = 1;
    float exploration = players::kDefaultExploration;
    std::uint64_t key = 0;
    std::uint64_t first_game = 0;
    unsigned threads = 1;
    unsigned searches = 1;
    if (!PyArg_ParseTuple(args, "y*y*y*iIf(KK)II", &in.items[0], &in.items[1], &in.items[2], &horizon, &simulations,
                          &exploration, &key, &first_game, &threads, &searches)) {
        return nullptr;
    }
    return guarded([&]() -> PyObject* {
        std::vector<players::Position> positions;
        if (!positions_of(in, horizon, positions)) return nullptr;
        if (simulations < 1 || searches < 1) {
            PyErr_SetString(PyExc_ValueError, "at least one simulation and one search");
            return nullptr;
        }
        const std::size_t count = positions.size();
        std::vector<std::int16_t> plies(count);
        std::vector<float> values(count);
        std::vector<std::uint32_t> visits(count * players::kActionCount);
        players::UctPlayer player({simulations, exploration}, threads);
        players::UctTotals totals{};
        Streams streams(key, first_game, count);
        for (unsigned s = 0; s < searches; ++s) {
            totals = player.search(positions, static_cast<std::uint32_t>(horizon), streams.streams, plies.data(),
                                   values.data(), visits.data());
        }
        PyRef ply_bytes = PyRef::steal(bytes_of(plies));
        PyRef value_bytes = PyRef::steal(bytes_of(values));
        PyRef visit_bytes = PyRef::steal(bytes_of(visits));
        if (!ply_bytes || !value_bytes || !visit_bytes) return nullptr;
        return Py_BuildValue("(OOOKKn)", ply_bytes.get(), value_bytes.get(), visit_bytes.get(),
                             static_cast<unsigned long long>(totals.plies),
                             static_cast<unsigned long long>(totals.nodes),
                             static_cast<Py_ssize_t>(player.pool_bytes()));
    });
}

// players_puct(cells, sides, plies, horizon, settings, key, threads, evaluator,
// searches) -> (int16 plies, uint32 visits (513 a game), float32 values,
// refusals, pool bytes, edges used): settings is (simulations, c_init, c_base,
// dirichlet_alpha, dirichlet_fraction, temperature); evaluator(planes,
// masks, boards, sides) gets each wave's leaves as bytes (float32 planes, 256
// a leaf; 513 mask bytes, 64 cell bytes and one side byte a leaf) and returns
// (logits, values) as float32 bytes (513 a leaf, one a leaf). An evaluation
// that the search refuses is listed in refusals as (leaf, action) and the
// wave is evaluated again. `searches` searches run on one object, the
// streams going on; the results are the last search's.
PyObject* players_puct(PyObject*, PyObject* args) {
    Buffers in;
    int horizon = 0;
    players::PuctSettings settings = players::kDefaultPuct;
    std::uint64_t key = 0;
    std::uint64_t first_game = 0;
    unsigned threads = 1;
    PyObject* evaluator = nullptr;
    unsigned searches = 1;
    if (!PyArg_ParseTuple(args, "y*y*y*i(Ifffff)(KK)IOI", &in.items[0], &in.items[1], &in.items[2], &horizon,
                          &settings.simulations, &settings.c_init, &settings.c_base, &settings.dirichlet_alpha,
                          &settings.dirichlet_fraction, &settings.temperature, &key, &first_game, &threads, &evaluator,
                          &searches)) {
        return nullptr;
    }
    return guarded([&]() -> PyObject* {
        std::vector<players::Position> positions;
        if (!positions_of(in, horizon, positions)) return nullptr;
        if (settings.simulations < 1 || settings.simulations > players::kMostPuctSimulations || searches < 1) {
            PyErr_SetString(PyExc_ValueError, "simulations out of range");
            return nullptr;
        }
        const std::size_t count = positions.size();
        players::PuctSearch search(threads);
        PyRef refusals = PyRef::steal(PyList_New(0));
        if (!refusals) return nullptr;
        std::vector<float> planes;
        std::vector<unsigned char> masks;
        Streams streams(key, first_game, count);
        for (unsigned s = 0; s < searches; ++s) {
            search.start(positions, static_cast<std::uint32_t>(horizon), settings, streams.streams);
            while (!search.done()) {
                const std::size_t leaves = search.leaf_count();
                planes.resize(leaves * players::kPlaneValues);
                masks.resize(leaves * players::kActionCount);
                search.observe_leaves(planes.data(), masks.data());
                PyRef plane_bytes = PyRef::steal(bytes_of(planes));
                PyRef mask_bytes = PyRef::steal(bytes_of(masks));
                std::vector<game::Board> boards(leaves);
                std::vector<std::int8_t> sides(leaves);
                for (std::size_t row = 0; row < leaves; ++row) {
                    boards[row] = search.leaf(row).board;
                    sides[row] = static_cast<std::int8_t>(search.leaf(row).to_move);
                }
                PyRef board_bytes = PyRef::steal(bytes_of(boards));
                PyRef side_bytes = PyRef::steal(bytes_of(sides));
                if (!plane_bytes || !mask_bytes || !board_bytes || !side_bytes) return nullptr;
                PyRef result = PyRef::steal(PyObject_CallFunctionObjArgs(evaluator, plane_bytes.get(), mask_bytes.get(),
                                                                         board_bytes.get(), side_bytes.get(), nullptr));
                if (!result) return nullptr;
                Py_buffer logits{};
                Py_buffer values{};
                if (!PyArg_ParseTuple(result.get(), "y*y*", &logits, &values)) return nullptr;
                const bool fits =
                    logits.len == static_cast<Py_ssize_t>(leaves * players::kActionCount * sizeof(float)) &&
                    values.len == static_cast<Py_ssize_t>(leaves * sizeof(float));
                std::optional<players::BadEvaluation> bad;
                if (fits) {
                    bad = search.advance(static_cast<const float*>(logits.buf), static_cast<const float*>(values.buf));
                }
                PyBuffer_Release(&logits);
                PyBuffer_Release(&values);
                if (!fits) {
                    PyErr_SetString(PyExc_ValueError, "the evaluator returned the wrong number of bytes");
                    return nullptr;
                }
                if (!bad) continue;
                PyRef refusal = PyRef::steal(Py_BuildValue("(ni)", static_cast<Py_ssize_t>(bad->leaf), bad->action));
                if (!refusal || PyList_Append(refusals.get(), refusal.get()) < 0) return nullptr;
                if (PyList_GET_SIZE(refusals.get()) > 100) {
                    PyErr_SetString(PyExc_RuntimeError, "the evaluator kept returning what the search refuses");
                    return nullptr;
                }
            }
        }
        std::vector<std::int16_t> plies(count);
        std::vector<std::uint32_t> visits(count * players::kActionCount);
        std::vector<float> values(count);
        search.results(plies.data(), visits.data(), values.data());
        PyRef ply_bytes = PyRef::steal(bytes_of(plies));
        PyRef visit_bytes = PyRef::steal(bytes_of(visits));
        PyRef value_bytes = PyRef::steal(bytes_of(values));
        if (!ply_bytes || !visit_bytes || !value_bytes) return nullptr;
        return Py_BuildValue("(OOOOnn)", ply_bytes.get(), visit_bytes.get(), value_bytes.get(), refusals.get(),
                             static_cast<Py_ssize_t>(search.pool_bytes()),
                             static_cast<Py_ssize_t>(search.edges_used()));
    });
}

// puct_pools(puct) -> (pool bytes, edges used) of a quorvels_board.Puct's
// search, as its last search left them.
PyObject* puct_pools(PyObject*, PyObject* object) {
    if (std::strcmp(Py_TYPE(object)->tp_name, board::kPuctTypeName) != 0) {
        PyErr_SetString(PyExc_TypeError, "a quorvels_board.Puct");
        return nullptr;
    }
    const players::PuctSearch& search = *reinterpret_cast<const board::PuctObject*>(object)->search;
    return Py_BuildValue("(nn)", static_cast<Py_ssize_t>(search.pool_bytes()),
                         static_cast<Py_ssize_t>(search.edges_used()));
}

// player_named(name) -> the name the player parses back from, or None when
// `name` is no player's.
PyObject* player_named(PyObject*, PyObject* args) {
    const char* text = nullptr;
    Py_ssize_t size = 0;
    if (!PyArg_ParseTuple(args, "s#", &text, &size)) return nullptr;
    const auto name = players::parse_player_name({text, static_cast<std::size_t>(size)});
    if (!name) Py_RETURN_NONE;
    return guarded([&]() -> PyObject* {
        const std::string canonical = players::player_name(*name);
        return PyUnicode_FromStringAndSize(canonical.data(), static_cast<Py_ssize_t>(canonical.size()));
    });
}

}  // namespace

void add_player_functions(MethodTable& table) {
    table.push_back({"player_named", player_named, METH_VARARGS, "The canonical name of a player's name, or None."});
    table.push_back({"players_greedy", players_greedy, METH_VARARGS, "The greedy player's plies."});
    table.push_back({"players_alphabeta", players_alphabeta, METH_VARARGS,
                     "The alpha-beta player's plies, scores and positions visited."});
    table.push_back({"players_uct", players_uct, METH_VARARGS, "The UCT player's plies, values and root visits."});
    table.push_back({"players_puct", players_puct, METH_VARARGS,
                     "A PUCT search with a Python evaluator: plies, root visits, root values, refusals."});
    table.push_back({"puct_pools", puct_pools, METH_O, "The pool bytes and edges used of a Puct's search."});
}

}  // namespace quorvels::testing
