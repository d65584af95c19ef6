#include "board/method_support.h"

namespace quorvels::board {

Outcome<PyRef> new_result(Py_ssize_t size, const char* format, PyObject* shape, unsigned char*& data) {
    PyRef bytes = PyRef::steal(PyByteArray_FromStringAndSize(nullptr, size));
    if (!bytes) return PendingError::fetch();
    data = reinterpret_cast<unsigned char*>(PyByteArray_AS_STRING(bytes.get()));
    PyRef view = PyRef::steal(PyMemoryView_FromObject(bytes.get()));
    if (!view) return PendingError::fetch();
    PyRef cast = PyRef::steal(shape == nullptr ? PyObject_CallMethod(view.get(), "cast", "s", format)
                                               : PyObject_CallMethod(view.get(), "cast", "sO", format, shape));
    if (!cast) return PendingError::fetch();
    return cast;
}

std::string wide_text(game::batch::WideInteger value) {
    return value.is_signed ? std::to_string(static_cast<std::int64_t>(value.bits)) : std::to_string(value.bits);
}

Status check_single_player(const IntegerArgument& player, ArgumentName name) {
    const game::batch::IntegerColumn players = player.column();
    if (!player.is_scalar() || !game::batch::first_non_player(players, 1)) return Success{};
    return PendingError::composed(PyExc_ValueError, argument_text(name) + " must be 1 or 2, not " +
                                                        wide_text(game::batch::read_wide(players, 0)));
}

PendingError bad_player_at(const game::batch::IntegerColumn& players, std::size_t index, ArgumentName name) {
    return PendingError::composed(PyExc_ValueError, argument_text(name) + " must hold 1 or 2 for every board, not " +
                                                        wide_text(game::batch::read_wide(players, index)) +
                                                        " at index " + std::to_string(index));
}

}  // namespace quorvels::board
