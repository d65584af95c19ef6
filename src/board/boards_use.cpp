/*
 * Guards the entry to a method call on a Boards object: the class is fetched, the receiver checked
 * against it, and only then is the use taken and wrapped, so a failure at any step returns an
 * error with nothing held.
 */
#include "board/boards_use.h"

#include <string>

namespace quorvels::board {

Outcome<BoardsUse> BoardsUse::take(PyObject* receiver, UseMode mode) {
    Outcome<PyObject*> boards_class = get_boards_class();
    if (!boards_class.ok()) return boards_class.take_error();
    // Instances of a subclass pass too; as_boards may treat the receiver as a BoardsObject only
    // after this check.
    if (!PyObject_TypeCheck(receiver, reinterpret_cast<PyTypeObject*>(boards_class.value()))) {
        return PendingError::composed(PyExc_TypeError, "descriptor requires a 'quorvels_board.Boards' object, not '" +
                                                           python::type_qualname_text(receiver) + "'");
    }
    python::ObjectUse<BoardsObject> use = python::ObjectUse<BoardsObject>::take(as_boards(receiver), mode);
    if (!use) {
        return PendingError::fixed(PyExc_RuntimeError,
                                   "Boards object is in use by another call (on another thread "
                                   "or further up this one)");
    }
    return BoardsUse(std::move(use));
}

}  // namespace quorvels::board
