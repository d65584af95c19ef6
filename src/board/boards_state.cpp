// The methods of Boards over a whole board or the whole object: render,
// the copies, and pickling with the state that carries the cells and the
// random state.
#include "board/boards_methods.h"

#include <cstring>
#include <optional>
#include <string>

#include "board/boards_object.h"
#include "board/boards_use.h"
#include "board/buffer_view.h"
#include "python/index_argument.h"
#include "python/method.h"

namespace quorvels::board {
namespace {

using python::positional;
using python::positional_only;

// Shows, copies and pickles whole Boards objects. The declarations come first, then the bodies,
// and the table at the end joins them. Pickling is a round trip: reduce_with emits the type, the
// count and a state, and setstate_body checks that state against the count before storing it.
// Cells and random state travel together in both copying and pickling, so a field added to one
// path has to be added to the other. Readers take a shared use, and setstate_body an exclusive
// one.
constexpr auto kRender = python::method(kBoardsClass, "render", {positional("i", "0")},
                                        "Board i as eight lines of eight characters joined by newlines: R red frog,\n"
                                        "B blue frog, o lily pad, . empty, ? any other byte.");
constexpr auto kCopy =
    python::method(kBoardsClass, "copy", "Independent boards with the same cells and the same random state.");
constexpr auto kCopyProtocol = python::method(kBoardsClass, "__copy__", "");
// memo is declared because Python passes it to __deepcopy__, though the body ignores it.
constexpr auto kDeepCopyProtocol = python::method(kBoardsClass, "__deepcopy__", {positional_only("memo")}, "");
constexpr auto kReduce = python::method(kBoardsClass, "__reduce__", "");
constexpr auto kReduceEx = python::method(kBoardsClass, "__reduce_ex__", {positional_only("protocol")}, "");
constexpr auto kSetstate = python::method(kBoardsClass, "__setstate__", {positional_only("state")}, "");

// Cells are raw bytes that callers can write through the buffer, so values outside the four codes
// do occur and fall through to '?'.
char cell_character(game::Cell cell) noexcept {
    switch (cell) {
        case game::Cell::RedFrog: return 'R';
        case game::Cell::BlueFrog: return 'B';
        case game::Cell::LilyPad: return 'o';
        case game::Cell::Empty: return '.';
    }
    return '?';
}

Outcome<PyRef> render_body(PyObject* self, const python::Arguments<kRender>& arguments) {
    Outcome<BoardsUse> use = BoardsUse::take(self, UseMode::Shared);
    if (!use.ok()) return use.take_error();
    const BoardsObject& boards = use.value().object();
    // An omitted i arrives as null and leaves this at 0, which has to agree with the default "0"
    // in the declaration.
    Py_ssize_t index = 0;
    if (arguments[0] != nullptr) {
        // Passed as a callable, so the message need not be built for a valid index. For 5 boards
        // it would say "from -5 to 4".
        const auto range = [&] {
            return argument_text(arguments.name(0)) + " must be an integer from " + std::to_string(-boards.count) +
                   " to " + std::to_string(boards.count - 1);
        };
        Outcome<long long> value =
            python::integer_in_range(arguments[0], -boards.count, boards.count - 1, arguments.name(0).parameter, range);
        if (!value.ok()) return value.take_error();
        // A negative index counts from the end: of 5 boards, -2 is board 3.
        index = static_cast<Py_ssize_t>(value.value() < 0 ? value.value() + boards.count : value.value());
    }
    // Read once: a caller's thread may be writing the cells meanwhile.
    game::Board board;
    std::memcpy(&board, &boards.boards[index], sizeof board);
    std::string text;
    for (int row = 0; row < game::kBoardSide; ++row) {
        if (row > 0) text += '\n';
        for (int col = 0; col < game::kBoardSide; ++col) text += cell_character(board.at(row, col));
    }
    // Every character written is ASCII, so the text is valid UTF-8, as this call requires.
    PyRef rendered = PyRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    if (!rendered) return PendingError::fetch();
    return rendered;
}

// copy(), __copy__ and __deepcopy__ (whose memo it needs not: a Boards holds no objects).
template <const auto& kMethod>
Outcome<PyRef> copy_body(PyObject* self, const python::Arguments<kMethod>& /*unused*/) {
    // The template parameter only sets the argument type; copy, __copy__ and __deepcopy__ share
    // this code.
    Outcome<BoardsUse> use = BoardsUse::take(self, UseMode::Shared);
    if (!use.ok()) return use.take_error();
    const BoardsObject& boards = use.value().object();
    // The new object has Empty cells, key 0 and no calls, so all three are overwritten below. On
    // failure the same Outcome carries the error out.
    Outcome<PyRef> copy = new_boards(boards.count);
    if (!copy.ok()) return copy;
    BoardsObject& twin = *as_boards(copy.value().get());
    std::memcpy(twin.boards, boards.boards, static_cast<std::size_t>(boards.count) * game::kCellCount);
    twin.draw_key = boards.draw_key;
    twin.draw_calls = boards.draw_calls;
    return copy;
}

// Pickles as Boards(n) followed by __setstate__ with (cells, key, calls):
// the cells as bytes below protocol 5, from protocol 5 on as a PickleBuffer
// of the boards themselves, which a pickler may send out of band.
Outcome<PyRef> reduce_with(PyObject* self, long protocol) {
    // Shared by __reduce__ and __reduce_ex__, which differ only in where the protocol number comes
    // from.
    Outcome<BoardsUse> use = BoardsUse::take(self, UseMode::Shared);
    if (!use.ok()) return use.take_error();
    const BoardsObject& boards = use.value().object();
    // Below 5 the cells are copied at once, 64 bytes per board. From 5 on nothing is copied here,
    // so the pickle holds what the cells contain when the pickler reads the view.
    PyRef cells = PyRef::steal(
        protocol >= 5 ? PyPickleBuffer_FromObject(self)
                      : PyBytes_FromStringAndSize(reinterpret_cast<const char*>(boards.boards),
                                                  boards.count * static_cast<Py_ssize_t>(game::kCellCount)));
    if (!cells) return PendingError::fetch();
    // The count rebuilds an object of the right size before __setstate__ runs, which relies on it
    // for its size check. The type is that of self, so a subclass is rebuilt as itself.
    PyRef reduced = PyRef::steal(Py_BuildValue("(O(n)(OKK))", reinterpret_cast<PyObject*>(Py_TYPE(self)), boards.count,
                                               cells.get(), static_cast<unsigned long long>(boards.draw_key),
                                               static_cast<unsigned long long>(boards.draw_calls)));
    if (!reduced) return PendingError::fetch();
    return reduced;
}

Outcome<PyRef> reduce_body(PyObject* self, const python::Arguments<kReduce>& /*unused*/) {
    // With no protocol given, 4 chooses the form that holds the cells as bytes.
    return reduce_with(self, 4);
}

Outcome<PyRef> reduce_ex_body(PyObject* self, const python::Arguments<kReduceEx>& arguments) {
    const long protocol = PyLong_AsLong(arguments[0]);
    // -1 alone does not prove an error, so the pending exception is checked too.
    if (protocol == -1 && PyErr_Occurred() != nullptr) return PendingError::fetch();
    return reduce_with(self, protocol);
}

// The key and the call count of a state: "Boards.__setstate__(): the key must be ...".
Outcome<std::uint64_t> state_word(PyObject* item, std::string_view what) {
    const auto range = [&] {
        return std::string(python::display_name<kSetstate>) + ": the " + std::string(what) +
               " must be an integer from 0 to 18446744073709551615";
    };
    // UINT64_MAX is included, so the whole 64-bit range of key and call count survives a round
    // trip.
    return python::unsigned_in_range(item, UINT64_MAX, python::IntegerForms::IntOnly, what, range);
}

// The state is (cells, key, calls), or the cells alone as pickles made before
// the random state was carried, which keep the new object's own.
Outcome<PyRef> setstate_body(PyObject* self, const python::Arguments<kSetstate>& arguments) {
    // Taken before the state is examined and held to the end, as cells and random state are both
    // replaced.
    Outcome<BoardsUse> use = BoardsUse::take(self, UseMode::Exclusive);
    if (!use.ok()) return use.take_error();
    BoardsObject& boards = use.value().object();
    const std::string prefix = std::string(python::display_name<kSetstate>) + ": ";
    const Py_ssize_t expected = boards.count * static_cast<Py_ssize_t>(game::kCellCount);
    PyObject* state = arguments[0];
    PyObject* cells_object = state;
    std::optional<std::uint64_t> key;
    std::optional<std::uint64_t> calls;
    if (PyTuple_Check(state)) {
        // The size is checked before any PyTuple_GET_ITEM, which does no bounds checking of its
        // own.
        if (PyTuple_GET_SIZE(state) != 3) {
            return PendingError::composed(PyExc_ValueError,
                                          prefix + "the state must be a tuple (cells, key, calls), not a tuple of " +
                                              std::to_string(PyTuple_GET_SIZE(state)));
        }
        cells_object = PyTuple_GET_ITEM(state, 0);
        Outcome<std::uint64_t> read_key = state_word(PyTuple_GET_ITEM(state, 1), "key");
        if (!read_key.ok()) return read_key.take_error();
        // Both words are read before the cells change, so an error here leaves the object as it
        // was.
        Outcome<std::uint64_t> read_calls = state_word(PyTuple_GET_ITEM(state, 2), "call count");
        if (!read_calls.ok()) return read_calls.take_error();
        key = read_key.value();
        calls = read_calls.value();
    }
    const std::string cells_text = prefix + (key ? "the cells" : "the state");
    if (!PyObject_CheckBuffer(cells_object)) {
        return PendingError::composed(PyExc_TypeError, cells_text + " must be a bytes-like object, not '" +
                                                           python::type_qualname_text(cells_object) + "'");
    }
    BufferView cells;
    // Read-only and strided sources are accepted; a strided one takes the slower path below.
    if (!cells.acquire(cells_object, PyBUF_RECORDS_RO)) return PendingError::fetch();
    // The state's bytes are its items' in C order, whatever their format and layout.
    Py_ssize_t size = 0;
    // An overflowing product becomes PY_SSIZE_T_MAX, which is odd and so never equals a multiple
    // of 64. Otherwise the byte total decides: 2 boards need 128 bytes, whether as 128 single
    // bytes or 16 eight-byte items.
    if (__builtin_mul_overflow(cells.item_count(), cells.itemsize(), &size)) size = PY_SSIZE_T_MAX;
    if (size != expected) {
        return PendingError::composed(PyExc_ValueError, cells_text + " must be " + std::to_string(expected) +
                                                            " bytes (64 per board), not " + std::to_string(size));
    }
    const auto bytes = static_cast<std::size_t>(expected);
    if (cells.c_contiguous()) {
        // The source may be these same cells, so the copy must tolerate overlap.
        std::memmove(boards.boards, cells.data(), bytes);
    } else {
        // The state may lie in the cells themselves.
        ScratchBytes copy;
        // Allocated before anything is written, so running out of memory leaves the cells
        // untouched.
        if (!copy.allocate(bytes)) return PendingError::fetch();
        gather_items(cells, copy.data());
        std::memcpy(boards.boards, copy.data(), bytes);
    }
    // calls is set whenever key is. A state of cells alone skips this and leaves the random state
    // as it stands.
    if (key) {
        boards.draw_key = *key;
        boards.draw_calls = *calls;
    }
    return PyRef::new_ref(Py_None);
}

}  // namespace

// The three copy entries are separate instances of one template, each bound to its own
// declaration; the end marker must remain last.
PyMethodDef state_methods[] = {
    python::method_def<kRender, render_body>(),
    python::method_def<kCopy, copy_body<kCopy>>(),
    python::method_def<kCopyProtocol, copy_body<kCopyProtocol>>(),
    python::method_def<kDeepCopyProtocol, copy_body<kDeepCopyProtocol>>(),
    python::method_def<kReduce, reduce_body>(),
    python::method_def<kReduceEx, reduce_ex_body>(),
    python::method_def<kSetstate, setstate_body>(),
    python::kMethodTableEnd,
};

}  // namespace quorvels::board
