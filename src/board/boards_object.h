// The instance record of the Boards class: n boards in one block of memory
// that Python callers see through the buffer protocol.
#pragma once

#include "python/python_api.h"

#include <cstdint>

#include "game/rules/board.h"
#include "python/pending_error.h"
#include "python/py_ref.h"

namespace quorvels::board {

using python::Outcome;
using python::PendingError;
using python::PyRef;
using python::Status;
using python::Success;

inline constexpr Py_ssize_t kMaxBoards = Py_ssize_t{1} << 26;

struct BoardsObject {
    PyObject_HEAD
    // `count` boards, one cache line each; allocated with the instance and
    // freed only when it goes, so that no export can outlive them.
    game::Board* boards;
    Py_ssize_t count;
    Py_ssize_t shape[3];    // (count, 8, 8), for buffer exports
    Py_ssize_t strides[3];  // (64, 8, 1)
    // The use word of python/object_use.h, only ever accessed there.
    alignas(8) std::int64_t use_state;
};

// The class object, created on first use (borrowed: it lives for the process).
Outcome<PyObject*> get_boards_class();

// A new Boards of `count` boards (1 to kMaxBoards), every cell Empty.
Outcome<PyRef> new_boards(Py_ssize_t count);

inline BoardsObject* as_boards(PyObject* object) noexcept { return reinterpret_cast<BoardsObject*>(object); }

}  // namespace quorvels::board
