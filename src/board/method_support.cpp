#include "board/method_support.h"

namespace quorvels::board {

namespace {

constinit const python::InternedName kCast("cast");
// By ResultFormat: a call that returns a new buffer builds no str for its format.
constinit const python::InternedName kFormats[] = {
    python::InternedName("b"), python::InternedName("?"), python::InternedName("f"), python::InternedName("i"),
    python::InternedName("h"),
};

}  // namespace

Outcome<PyRef> new_result(Py_ssize_t size, ResultFormat format, PyObject* shape, unsigned char*& data) {
    PyRef bytes = PyRef::steal(PyByteArray_FromStringAndSize(nullptr, size));
    if (!bytes) return PendingError::fetch();
    data = reinterpret_cast<unsigned char*>(PyByteArray_AS_STRING(bytes.get()));
    PyRef view = PyRef::steal(PyMemoryView_FromObject(bytes.get()));
    if (!view) return PendingError::fetch();
    PyObject* cast_name = kCast.get();
    PyObject* format_text = kFormats[static_cast<std::size_t>(format)].get();
    if (cast_name == nullptr || format_text == nullptr) return PendingError::fetch();
    PyObject* arguments[] = {view.get(), format_text, shape};
    const std::size_t argument_count = shape == nullptr ? 2 : 3;
    PyRef cast = PyRef::steal(PyObject_VectorcallMethod(cast_name, arguments, argument_count, nullptr));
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
