// The core's one-board rules over many boards, for comparison with the
// batched kernels of quorvels_board: each board goes through apply_action
// (the checks and rules of step, without its clock and line) or through
// move_frog alone.
#include <cstring>

#include "game/batch/random_draw.h"
#include "game/rules/board.h"
#include "game/rules/direction.h"
#include "game/rules/rules.h"
#include "game/rules/step.h"
#include "testing_module.h"

namespace quorvels::testing {
namespace {

constexpr Py_ssize_t kActionFields = 5;  // player, row, col, dir, grow

bool board_count(const Py_buffer& cells, Py_ssize_t& count) {
    if (cells.len % static_cast<Py_ssize_t>(game::kCellCount) != 0) {
        PyErr_SetString(PyExc_ValueError, "cells are 64 bytes per board");
        return false;
    }
    count = cells.len / static_cast<Py_ssize_t>(game::kCellCount);
    return true;
}

// core_step_boards(cells, actions) -> statuses: `cells` a writable buffer of
// n * 64 bytes (any codes), `actions` n * 5 signed bytes (player, row, col,
// dir, grow). Board i is stepped by the core's apply_action in place; the
// status is 0 or 1 + the failed check, as Boards.step reports it.
PyObject* core_step_boards(PyObject*, PyObject* args) {
    Py_buffer cells;
    Py_buffer actions;
    if (!PyArg_ParseTuple(args, "w*y*", &cells, &actions)) return nullptr;
    Py_ssize_t count = 0;
    bool ok = board_count(cells, count);
    if (ok && actions.len != count * kActionFields) {
        PyErr_SetString(PyExc_ValueError, "actions are 5 signed bytes per board");
        ok = false;
    }
    PyObject* statuses = ok ? PyBytes_FromStringAndSize(nullptr, count) : nullptr;
    if (statuses != nullptr) {
        const auto* action = static_cast<const std::int8_t*>(actions.buf);
        auto* cell_bytes = static_cast<unsigned char*>(cells.buf);
        for (Py_ssize_t i = 0; i < count; ++i, action += kActionFields) {
            game::Board board;
            std::memcpy(board.cells.data(), cell_bytes + i * 64, game::kCellCount);
            auto failed = game::apply_action(board, action[0], action[1], action[2], action[3], action[4] != 0);
            std::memcpy(cell_bytes + i * 64, board.cells.data(), game::kCellCount);
            PyBytes_AS_STRING(statuses)[i] = failed ? static_cast<char>(1 + static_cast<int>(failed->check)) : 0;
        }
    }
    PyBuffer_Release(&cells);
    PyBuffer_Release(&actions);
    return statuses;
}

// core_legal_moves(cells, players) -> masks: for board i and player i (1 or
// 2), byte (8 * row + col) * 8 + dir of 512 is 1 where move_frog changes the board.
PyObject* core_legal_moves(PyObject*, PyObject* args) {
    Py_buffer cells;
    Py_buffer players;
    if (!PyArg_ParseTuple(args, "y*y*", &cells, &players)) return nullptr;
    Py_ssize_t count = 0;
    bool ok = board_count(cells, count);
    if (ok && players.len != count) {
        PyErr_SetString(PyExc_ValueError, "one player byte per board");
        ok = false;
    }
    const auto* player = static_cast<const std::int8_t*>(players.buf);
    for (Py_ssize_t i = 0; ok && i < count; ++i) {
        if (!game::is_player(player[i])) {
            PyErr_SetString(PyExc_ValueError, "players are 1 and 2");
            ok = false;
        }
    }
    PyObject* masks = ok ? PyBytes_FromStringAndSize(nullptr, count * 512) : nullptr;
    if (masks != nullptr) {
        auto* mask = reinterpret_cast<unsigned char*>(PyBytes_AS_STRING(masks));
        for (Py_ssize_t i = 0; i < count; ++i) {
            game::Board board;
            std::memcpy(board.cells.data(), static_cast<const unsigned char*>(cells.buf) + i * 64, game::kCellCount);
            for (int row = 0; row < game::kBoardSide; ++row) {
                for (int col = 0; col < game::kBoardSide; ++col) {
                    for (int dir = 0; dir < game::kDirectionCount; ++dir) {
                        game::Board moved = board;
                        game::move_frog(moved, game::frog_of(player[i]), row, col, static_cast<game::Direction>(dir));
                        *mask++ = moved.cells != board.cells;
                    }
                }
            }
        }
    }
    PyBuffer_Release(&cells);
    PyBuffer_Release(&players);
    return masks;
}

// philox4x32_10((c0, c1, c2, c3), key) -> (w0, w1, w2, w3): the block of
// the samplers' generator, for its published test vectors.
PyObject* philox4x32_10(PyObject*, PyObject* args) {
    unsigned int c0 = 0;
    unsigned int c1 = 0;
    unsigned int c2 = 0;
    unsigned int c3 = 0;
    unsigned long long key = 0;
    if (!PyArg_ParseTuple(args, "(IIII)K", &c0, &c1, &c2, &c3, &key)) return nullptr;
    const game::batch::PhiloxBlock block = game::batch::philox4x32_10({c0, c1, c2, c3}, key);
    return Py_BuildValue("(IIII)", block[0], block[1], block[2], block[3]);
}


}  // namespace

void add_batch_functions(MethodTable& table) {
    table.push_back({"core_step_boards", core_step_boards, METH_VARARGS,
                     "Steps n boards in place with the core's apply_action; returns the statuses."});
    table.push_back({"core_legal_moves", core_legal_moves, METH_VARARGS,
                     "The moves that change each board, found by trying move_frog on each."});
    table.push_back({"philox4x32_10", philox4x32_10, METH_VARARGS, "One block of the samplers' generator."});
}

}  // namespace quorvels::testing
