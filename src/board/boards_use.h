// The use of a Boards object for the length of one method call
// (python/object_use.h): a step and unpickling hold it exclusively, readers
// share it. A conflict fails at once with RuntimeError, it never waits, since
// the holder may be running without the interpreter lock on another thread.
#pragma once

#include "python/python_api.h"

#include <utility>

#include "board/boards_object.h"
#include "python/object_use.h"

namespace quorvels::board {

using python::UseMode;

class BoardsUse {
public:
    // The use of `receiver` in `mode`; TypeError when it is not a Boards (for a
    // caller that bypasses the method descriptor's own check), RuntimeError
    // when a conflicting use holds it.
    static Outcome<BoardsUse> take(PyObject* receiver, UseMode mode);

    BoardsObject& object() const noexcept { return use_.object(); }

private:
    explicit BoardsUse(python::ObjectUse<BoardsObject> use) noexcept : use_(std::move(use)) {}

    python::ObjectUse<BoardsObject> use_;
};

}  // namespace quorvels::board
