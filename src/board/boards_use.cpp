#include "board/boards_use.h"

#include <string>

namespace quorvels::board {

Outcome<BoardsUse> BoardsUse::take(PyObject* receiver, UseMode mode) {
    Outcome<PyObject*> boards_class = get_boards_class();
    if (!boards_class.ok()) return boards_class.take_error();
    if (!PyObject_TypeCheck(receiver, reinterpret_cast<PyTypeObject*>(boards_class.value()))) {
        return PendingError::composed(PyExc_TypeError, "descriptor requires a 'quorvels_board.Boards' object, not '" +
                                                           python::type_qualname_text(receiver) + "'");
    }
    BoardsObject* boards = as_boards(receiver);
    auto state = state_of(boards);
    bool taken = false;
    if (mode == UseMode::Exclusive) {
        std::int64_t expected = kUnused;
        taken = state.compare_exchange_strong(expected, kExclusive, std::memory_order_acquire,
                                              std::memory_order_relaxed);
    } else {
        std::int64_t seen = state.load(std::memory_order_relaxed);
        while (seen != kExclusive &&
               !state.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
        }
        taken = seen != kExclusive;
    }
    if (!taken) {
        return PendingError::fixed(PyExc_RuntimeError, std::string_view("Boards object is in use by another call (on another thread "
                                                       "or further up this one)"));
    }
    Py_INCREF(receiver);
    return BoardsUse(boards, mode);
}

}  // namespace quorvels::board
