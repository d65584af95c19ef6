// The core's one-board rules over many boards, for comparison with the
// batched kernels of quorvels_board: each board goes through apply_action
// (the checks and rules of step, without its clock and line) or through
// move_frog alone. Beside them, each kernel of the form table called in a
// form that the test names.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "game/batch/actions.h"
#include "game/batch/kernel_forms.h"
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


// machine_forms() -> tuple of str: the kernel forms this machine runs, in the order of KernelForm.
PyObject* machine_forms(PyObject*, PyObject*) {
    std::vector<std::string_view> names;
    for (std::size_t i = 0; i < game::batch::kKernelFormCount; ++i) {
        const auto form = static_cast<game::batch::KernelForm>(i);
        if (game::batch::machine_runs(form)) names.push_back(game::batch::kernel_form_name(form));
    }
    PyObject* forms = PyTuple_New(static_cast<Py_ssize_t>(names.size()));
    for (std::size_t i = 0; forms != nullptr && i < names.size(); ++i) {
        PyObject* name = PyUnicode_FromStringAndSize(names[i].data(), static_cast<Py_ssize_t>(names[i].size()));
        if (name == nullptr) {
            Py_CLEAR(forms);
            break;
        }
        PyTuple_SET_ITEM(forms, static_cast<Py_ssize_t>(i), name);
    }
    return forms;
}

// Runs `kernel` of the form table in `form` on the boards, for the players;
// the boards may change. Returns the bytes the kernel writes, or none for an
// unknown kernel.
std::optional<std::vector<unsigned char>> run_in_form(game::batch::KernelForm form, std::string_view kernel,
                                                      std::vector<game::Board>& boards, const std::int8_t* players,
                                                      game::batch::DrawStream stream) {
    namespace batch = game::batch;
    const std::size_t count = boards.size();
    const batch::IntegerColumn column{reinterpret_cast<const unsigned char*>(players), 1, batch::IntegerType::I8,
                                      false};
    if (kernel == "legal_moves") {
        std::vector<unsigned char> out(count * batch::kMaskBytesPerBoard);
        batch::legal_moves_kernel(form)(boards.data(), count, column, out.data());
        return out;
    }
    if (kernel == "legal_actions") {
        std::vector<unsigned char> out(count * batch::kActionCount);
        batch::legal_actions_kernel(form)(boards.data(), count, column, out.data());
        return out;
    }
    if (kernel == "sample_actions" || kernel == "random_steps") {
        std::vector<unsigned char> out(count * sizeof(std::int16_t));
        const batch::IdColumn ids{out.data(), sizeof(std::int16_t)};
        if (kernel == "sample_actions") {
            batch::sample_actions_kernel(form)(boards.data(), count, column, nullptr, stream, ids);
        } else {
            batch::random_steps_kernel(form)(boards.data(), count, column, nullptr, stream, ids);
        }
        return out;
    }
    if (kernel == "can_change") {
        std::vector<unsigned char> out(count);
        batch::changeable_kernel(form)(boards.data(), count, column, out.data(), 1);
        return out;
    }
    if (kernel == "grow_block") {
        for (std::size_t first = 0; first < count; first += batch::kGrowBlock) {
            const std::size_t size = std::min(batch::kGrowBlock, count - first);
            game::Board* block[batch::kGrowBlock];
            std::uint8_t frogs[batch::kGrowBlock];
            for (std::size_t k = 0; k < size; ++k) {
                block[k] = &boards[first + k];
                frogs[k] = static_cast<std::uint8_t>(game::frog_of(players[first + k]));
            }
            batch::grow_block_kernel(form)(block, frogs, size);
        }
        return std::vector<unsigned char>{};
    }
    return std::nullopt;
}

// form_kernel(form, kernel, cells, players[, key, call]) -> (out, cells): the
// kernel of the form table named `kernel` run directly in the kernel form
// `form`, which this machine must run, on n boards (`cells`, n * 64 bytes of
// any codes) for n players (signed bytes, 1 or 2): "legal_moves" (512 bytes a
// board), "legal_actions" (513), "sample_actions" and "random_steps" (one
// native int16 a board, drawn with that key and call count), "can_change" (a
// byte a board) or "grow_block" (the boards grown by their players, sixteen at
// a time; no bytes). `cells` comes back as the kernel left it.
PyObject* form_kernel(PyObject*, PyObject* args) {
    const char* form_name = nullptr;
    const char* kernel = nullptr;
    Py_buffer cells;
    Py_buffer players;
    unsigned long long key = 0;
    unsigned long long call = 0;
    if (!PyArg_ParseTuple(args, "ssy*y*|KK", &form_name, &kernel, &cells, &players, &key, &call)) return nullptr;
    PyObject* result = nullptr;
    Py_ssize_t count = 0;
    const std::optional<game::batch::KernelForm> form = game::batch::kernel_form_named(form_name);
    const auto* player = static_cast<const std::int8_t*>(players.buf);
    bool ok = board_count(cells, count);
    if (ok && (!form || !game::batch::machine_runs(*form))) {
        PyErr_Format(PyExc_ValueError, "%s is not a kernel form this machine runs", form_name);
        ok = false;
    }
    if (ok && players.len != count) {
        PyErr_SetString(PyExc_ValueError, "one player byte per board");
        ok = false;
    }
    for (Py_ssize_t i = 0; ok && i < count; ++i) {
        if (!game::is_player(player[i])) {
            PyErr_SetString(PyExc_ValueError, "players are 1 and 2");
            ok = false;
        }
    }
    if (ok) {
        std::vector<game::Board> boards(static_cast<std::size_t>(count));
        std::memcpy(boards.data(), cells.buf, static_cast<std::size_t>(cells.len));
        const std::optional<std::vector<unsigned char>> out = run_in_form(*form, kernel, boards, player, {key, call});
        if (out) {
            // An empty vector may hold no storage, and y# makes None of a null pointer.
            const char* bytes = out->empty() ? "" : reinterpret_cast<const char*>(out->data());
            result = Py_BuildValue("(y#y#)", bytes, static_cast<Py_ssize_t>(out->size()),
                                   reinterpret_cast<const char*>(boards.data()), cells.len);
        } else {
            PyErr_Format(PyExc_ValueError, "%s is not a kernel of the form table", kernel);
        }
    }
    PyBuffer_Release(&cells);
    PyBuffer_Release(&players);
    return result;
}

}  // namespace

void add_batch_functions(MethodTable& table) {
    table.push_back({"core_step_boards", core_step_boards, METH_VARARGS,
                     "Steps n boards in place with the core's apply_action; returns the statuses."});
    table.push_back({"core_legal_moves", core_legal_moves, METH_VARARGS,
                     "The moves that change each board, found by trying move_frog on each."});
    table.push_back({"philox4x32_10", philox4x32_10, METH_VARARGS, "One block of the samplers' generator."});
    table.push_back({"machine_forms", machine_forms, METH_NOARGS, "The kernel forms this machine runs."});
    table.push_back({"form_kernel", form_kernel, METH_VARARGS, "One kernel of the form table, run in a named form."});
}

}  // namespace quorvels::testing
