// Board hooks: the game record as 65 bytes (flag, then the 64 cells), and
// what quorvels_board lets the tests read.
#include <cstdint>
#include <cstring>

#include "game/rules/board.h"
#include "python/envelope.h"
#include "python/process_state.h"
#include "testing_module.h"

namespace quorvels::testing {
namespace {

PyObject* starting_record(PyObject*, PyObject*) {
    game::GameRecord record;
    // The flag and the cells get filler values first, so a member that reset() left alone would
    // keep its filler and show in the returned bytes.
    record.flag = 0xAA;
    record.board.cells.fill(game::Cell::RedFrog);
    game::reset(record);
    // The record's memory is copied as it lies, so the order and size of its members are the
    // layout that Python sees.
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(&record), sizeof record);
}

PyObject* cell_index(PyObject*, PyObject* args) {
    int row = 0;
    int col = 0;
    if (!PyArg_ParseTuple(args, "ii", &row, &col)) return nullptr;
    return PyLong_FromSize_t(game::Board::index(row, col));
}

PyObject* board_cell(PyObject*, PyObject* args) {
    Py_buffer cells;
    int row = 0;
    int col = 0;
    if (!PyArg_ParseTuple(args, "y*ii", &cells, &row, &col)) return nullptr;
    // Both checks come before any use: the length bounds the memcpy below, and the position must
    // be on the board before at() is asked for it. The buffer is held from the parse on, so this
    // exit has to release it too.
    if (cells.len != static_cast<Py_ssize_t>(game::kCellCount) || !game::on_board(row, col)) {
        PyBuffer_Release(&cells);
        PyErr_SetString(PyExc_ValueError, "need 64 cells and a cell on the board");
        return nullptr;
    }
    game::Board board;
    std::memcpy(board.cells.data(), cells.buf, game::kCellCount);
    // The board has its own copy by now, so the exporter is let go before the cell is read.
    PyBuffer_Release(&cells);
    return PyLong_FromLong(static_cast<long>(board.at(row, col)));
}

// lock_releases(): how many calls have run their work without the
// interpreter lock in this process.
PyObject* lock_releases(PyObject*, PyObject*) {
    return PyLong_FromUnsignedLongLong(python::process_state::lock_releases);
}

}  // namespace

void add_board_functions(MethodTable& table) {
    table.push_back({"starting_record", starting_record, METH_NOARGS, "The 65 bytes of a game record after reset()."});
    table.push_back({"cell_index", cell_index, METH_VARARGS, "Storage index of (row, col)."});
    table.push_back({"board_cell", board_cell, METH_VARARGS, "Board.at(row, col) on 64 cell bytes."});
    table.push_back({"lock_releases", lock_releases, METH_NOARGS,
                     "The calls that have run their work without the interpreter lock."});
}

}  // namespace quorvels::testing
