// The instance record of the Boards class: n boards in one block of memory
// that Python callers see through the buffer protocol.
#pragma once

#include "python/python_api.h"

#include <cstdint>
#include <string_view>

#include "game/rules/board.h"
#include "python/binding.h"
#include "python/method.h"
#include "python/pending_error.h"
#include "python/py_ref.h"

namespace quorvels::board {

using python::Outcome;
using python::PendingError;
using python::PyRef;
using python::Status;
using python::Success;

inline constexpr Py_ssize_t kMaxBoards = Py_ssize_t{1} << 26;

// The class whose callables the board module declares (python/method.h). Its
// messages name the constructor as it is called, "Boards()", and count one
// positional parameter as "1 positional argument".
inline constexpr python::ClassDeclaration kBoardsClass = {
    .name = "Boards",
    .style = {.constructor_as_class_call = true, .singular_for_one = true},
};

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
    // The random state of the samplers: the key (the seed) and the number of
    // sampling calls made since it was set. Read and advanced only with the
    // interpreter lock held.
    std::uint64_t draw_key;
    std::uint64_t draw_calls;
};

// The class object, created on first use (borrowed: it lives for the process).
Outcome<PyObject*> get_boards_class();

// A new Boards of `count` boards (1 to kMaxBoards), every cell Empty, with
// key 0 and no calls made.
Outcome<PyRef> new_boards(Py_ssize_t count);

// The key of the `seed` argument `name`: None (or not given) takes 64 fresh
// bits from the operating system, an integer from 0 to 2**64 - 1 is the key
// itself. May run Python code (__index__).
Outcome<std::uint64_t> seed_key(PyObject* seed, python::ArgumentName name);

inline BoardsObject* as_boards(PyObject* object) noexcept { return reinterpret_cast<BoardsObject*>(object); }

}  // namespace quorvels::board
