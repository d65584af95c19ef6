// The methods of Boards: bind, take the use of the object, check every
// argument, and only then run the batched kernel, without the interpreter
// lock for large batches.
#include "board/boards_methods.h"

#include <array>
#include <cstring>
#include <string>

#include "board/boards_object.h"
#include "board/boards_use.h"
#include "board/buffer_arguments.h"
#include "board/method_support.h"
#include "game/batch/batch_step.h"
#include "game/batch/legal_moves.h"
#include "python/binding.h"
#include "python/envelope.h"
#include "python/index_argument.h"

namespace quorvels::board {
namespace {

using python::call_envelope;
using python::InternedName;

// Turns Python calls on a Boards into work on its block of cells. Entry functions pass their
// arguments through call_envelope to a body, which returns an Outcome: the result object or a
// pending error. A body with a signature binds its arguments first; then the use of the object is
// taken and held in a local for as long as the cells are touched. Cells are written after the
// arguments are checked, so a refused call leaves them as they were. The names here fix the slot
// numbers in step_body, from player at 0 to grow at 4.
constinit const InternedName step_names[] = {
    InternedName("player"), InternedName("row"), InternedName("col"), InternedName("dir"), InternedName("grow"),
};
// All five actions are required, and each may also be passed by keyword, since none is
// positional-only. The keyword-only pair fills the slots after them: where is slot 5 and out slot
// 6.
constinit const python::CallSignature kStepSignature = {
    .class_name = "Boards",
    .callable_name = "step",
    .positional_names = step_names,
    .positional_only_count = 0,
    .required_count = 5,
    .keyword_only = kWhereOutParameters,
};

constinit const python::CallSignature kLegalMovesSignature = player_signature("legal_moves", kOutParameter);

constinit const InternedName render_names[] = {InternedName("i")};
// With no required argument, render() leaves its one slot null, and render_body then shows board
// 0.
constinit const python::CallSignature kRenderSignature = {
    .class_name = "Boards",
    .callable_name = "render",
    .positional_names = render_names,
    .positional_only_count = 0,
    .required_count = 0,
    .keyword_only = {},
};

constexpr std::string_view kStepName = "Boards.step()";
constexpr std::string_view kLegalMovesName = "Boards.legal_moves()";

// The order matters: bind, take the use, read the actions and where, settle the result buffer,
// separate the inputs from the cells, then run the kernel. Each step before the kernel can still
// fail without a cell having changed.
Outcome<PyRef> step_body(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // Five actions plus where and out. The slots start null, which is how an argument that was not
    // given is told apart later.
    std::array<PyObject*, 7> slots{};
    if (Status bound = python::bind_fastcall(kStepSignature, args, nargs, kwnames, slots); !bound.ok()) {
        return bound.take_error();
    }
    // Exclusive, because the kernel writes the cells. The use is a local of the whole body, so it
    // still covers the batch while the interpreter lock may be released.
    Outcome<BoardsUse> use = BoardsUse::take(self, UseMode::Exclusive);
    if (!use.ok()) return use.take_error();
    BoardsObject& boards = use.value().object();
    const Py_ssize_t count = boards.count;

    std::array<IntegerArgument, 5> actions;
    // Slots 0 to 3 are read as integers, and the names for error messages come from the
    // signature's own table, so the two cannot drift apart. grow is read separately below as a
    // truth value.
    for (std::size_t i = 0; i < 4; ++i) {
        const ArgumentName name{kStepName, step_names[i].text()};
        if (Status read = actions[i].read_integer(slots[i], name, count); !read.ok()) return read.take_error();
    }
    if (Status read = actions[4].read_truth(slots[4], {kStepName, "grow"}, count); !read.ok()) {
        return read.take_error();
    }
    IntegerArgument where;
    // Remembered apart from the column itself, because it selects the kernel: without a where, the
    // variant that reads no mask runs.
    const bool where_given = given(slots[5]);
    if (where_given) {
        if (Status read = where.read_truth(slots[5], {kStepName, "where"}, count); !read.ok()) return read.take_error();
    }
    MethodResult result(kStatusOut);
    // The kernel writes statuses while it reads the actions, the mask and the cells, so the byte
    // ranges of all of them are handed over along with the caller's out.
    if (Status taken = result.take(slots[6], {kStepName, "out"}, count,
                                   {actions[0].bytes(), actions[1].bytes(), actions[2].bytes(), actions[3].bytes(),
                                    actions[4].bytes(), where.bytes(), cell_bytes(boards)});
        !taken.ok()) {
        return taken.take_error();
    }
    // Statuses are addressed with a stride, so one board's status need not lie directly after that
    // of the board before it.
    const game::batch::StatusColumn statuses{result.data(), result.board_stride()};

    // The step writes the cells while it reads the actions.
    for (IntegerArgument& action : actions) {
        // A caller can pass a view of these very cells as an action, since Boards exports its
        // memory. Stepping board 0 could then change the action read for a later board. This must
        // come before the columns are built below, as keep_apart may change the argument they are
        // taken from.
        if (!action.keep_apart(cell_bytes(boards), count)) return PendingError::fetch();
    }
    if (!where.keep_apart(cell_bytes(boards), count)) return PendingError::fetch();
    const game::batch::ActionColumns columns{actions[0].column(), actions[1].column(), actions[2].column(),
                                             actions[3].column(), actions[4].column()};
    // The lambda is noexcept and uses plain memory only: it may run without the interpreter lock,
    // where no Python object may be touched and no error raised.
    run_batch(count, [&]() noexcept {
        if (where_given) {
            game::batch::step_boards_where(boards.boards, static_cast<std::size_t>(count), columns, where.column(),
                                           statuses);
        } else {
            game::batch::step_boards(boards.boards, static_cast<std::size_t>(count), columns, statuses);
        }
    });
    return result.deliver();
}

Outcome<PyRef> legal_moves_body(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // read_for_player does the binding and checking; the lambda adds just the kernel call. The
    // kernel receives the start of the result and no stride, so it has no means to allow for gaps
    // between the masks of two boards.
    return read_for_player(kLegalMovesSignature, kLegalMovesName, kMoveMaskOut, self, args, nargs, kwnames,
                           [](const game::Board* boards, std::size_t count, const game::batch::IntegerColumn& players,
                              const MethodResult& result) noexcept {
                               game::batch::legal_move_masks(boards, count, players, result.data());
                           });
}

// The switch has no default, so compilers that warn about unhandled enumerators can point here
// when a cell code is added.
char cell_character(game::Cell cell) noexcept {
    switch (cell) {
        case game::Cell::RedFrog: return 'R';
        case game::Cell::BlueFrog: return 'B';
        case game::Cell::LilyPad: return 'o';
        case game::Cell::Empty: return '.';
    }
    // Reached when the byte is none of the four codes, which can happen because callers may write
    // any byte through the buffer.
    return '?';
}

Outcome<PyRef> render_body(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, 1> slots{};
    if (Status bound = python::bind_fastcall(kRenderSignature, args, nargs, kwnames, slots); !bound.ok()) {
        return bound.take_error();
    }
    Outcome<BoardsUse> use = BoardsUse::take(self, UseMode::Shared);
    if (!use.ok()) return use.take_error();
    const BoardsObject& boards = use.value().object();
    // For 5 boards the text reads "from -5 to 4", the same bounds that are passed to
    // integer_in_range below.
    const std::string range = "Boards.render(): argument 'i' must be an integer from " +
                              std::to_string(-boards.count) + " to " + std::to_string(boards.count - 1);
    Py_ssize_t index = 0;
    if (slots[0] != nullptr) {
        Outcome<long long> value = python::integer_in_range(slots[0], -boards.count, boards.count - 1, "i", range);
        if (!value.ok()) return value.take_error();
        // Negative indices count from the end, as in Python sequences: with 5 boards, -1 becomes 4
        // and -5 becomes 0. The range check has already ruled out anything that would still be
        // negative.
        index = static_cast<Py_ssize_t>(value.value() < 0 ? value.value() + boards.count : value.value());
    }
    // Read once: a caller's thread may be writing the cells meanwhile.
    game::Board board;
    std::memcpy(&board, &boards.boards[index], sizeof board);
    std::string text;
    for (int row = 0; row < game::kBoardSide; ++row) {
        // The newline goes before each row but the first, so the text has no trailing newline: 8
        // rows of 8 characters and 7 newlines make 71.
        if (row > 0) text += '\n';
        for (int col = 0; col < game::kBoardSide; ++col) text += cell_character(board.at(row, col));
    }
    PyRef rendered = PyRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    if (!rendered) return PendingError::fetch();
    return rendered;
}

// Serves both copy and deepcopy: the twin gets its own block of cells, so later writes to either
// object do not reach the other.
Outcome<PyRef> copy_body(PyObject* self) {
    Outcome<BoardsUse> use = BoardsUse::take(self, UseMode::Shared);
    if (!use.ok()) return use.take_error();
    const BoardsObject& boards = use.value().object();
    Outcome<PyRef> copy = new_boards(boards.count);
    if (!copy.ok()) return copy;
    BoardsObject& twin = *as_boards(copy.value().get());
    // A cell is one byte, so the size is the board count times the cells per board: 3 boards take
    // 192 bytes.
    std::memcpy(twin.boards, boards.boards, static_cast<std::size_t>(boards.count) * game::kCellCount);
    // new_boards starts with key 0 and no calls. Both fields must be carried over, or the twin
    // would not continue from the random state of its source.
    twin.draw_key = boards.draw_key;
    twin.draw_calls = boards.draw_calls;
    return copy;
}

// Pickles as Boards(n) followed by __setstate__ with (cells, key, calls):
// the cells as bytes below protocol 5, from protocol 5 on as a PickleBuffer
// of the boards themselves, which a pickler may send out of band.
Outcome<PyRef> reduce_body(PyObject* self, long protocol) {
    Outcome<BoardsUse> use = BoardsUse::take(self, UseMode::Shared);
    if (!use.ok()) return use.take_error();
    const BoardsObject& boards = use.value().object();
    // The bytes object is a snapshot taken now. The PickleBuffer is a view, so writes made before
    // the pickler reads it show up in the pickle.
    PyRef cells = PyRef::steal(protocol >= 5 ? PyPickleBuffer_FromObject(self)
                                             : PyBytes_FromStringAndSize(reinterpret_cast<const char*>(boards.boards),
                                                                         boards.count * static_cast<Py_ssize_t>(game::kCellCount)));
    if (!cells) return PendingError::fetch();
    // Builds (type, (count,), (cells, key, calls)). "O" takes its own reference to the cells, so
    // the local one can be dropped on return. The casts are needed because "K" reads an unsigned
    // long long from the variable arguments, which are not converted to fit.
    PyRef reduced = PyRef::steal(Py_BuildValue("(O(n)(OKK))", reinterpret_cast<PyObject*>(Py_TYPE(self)), boards.count,
                                               cells.get(), static_cast<unsigned long long>(boards.draw_key),
                                               static_cast<unsigned long long>(boards.draw_calls)));
    if (!reduced) return PendingError::fetch();
    return reduced;
}

Outcome<PyRef> reduce_ex_body(PyObject* self, PyObject* protocol) {
    const long value = PyLong_AsLong(protocol);
    // -1 is both a possible value and the error mark, so only a pending exception makes it a
    // failure. A real -1 goes on and counts as below 5.
    if (value == -1 && PyErr_Occurred() != nullptr) return PendingError::fetch();
    return reduce_body(self, value);
}

constexpr std::string_view kSetstateName = "Boards.__setstate__(): ";

// Reads one 64-bit word of the pickled random state and words its own errors, so that they name
// the key or the call count.
Outcome<std::uint64_t> state_word(PyObject* item, std::string_view what) {
    const std::string expected = std::string(kSetstateName) + "the " + std::string(what) +
                                 " must be an integer from 0 to 18446744073709551615";
    // An exact test for int and its subclasses: a float or an object that merely has __index__ is
    // refused, while True passes as 1.
    if (!PyLong_Check(item)) {
        return PendingError::composed(PyExc_TypeError, expected + ", not '" + python::type_qualname_text(item) + "'");
    }
    const unsigned long long value = PyLong_AsUnsignedLongLong(item);
    // The error mark equals 18446744073709551615, which is itself a valid word, so the pending
    // exception has to decide.
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return PendingError::fetch();
        // Negative numbers and those from 2**64 up both arrive as OverflowError. It is cleared
        // before the item is turned into text and replaced by a ValueError that states the range.
        PyErr_Clear();
        return PendingError::composed(PyExc_ValueError, expected + ", not " + python::object_text(item));
    }
    return static_cast<std::uint64_t>(value);
}

// The state is (cells, key, calls), or the cells alone as pickles made before
// the random state was carried, which keep the new object's own.
Outcome<PyRef> setstate_body(PyObject* self, PyObject* state) {
    // Exclusive, since the cells and the random state are both replaced. All parsing comes first,
    // so a malformed state changes neither.
    Outcome<BoardsUse> use = BoardsUse::take(self, UseMode::Exclusive);
    if (!use.ok()) return use.take_error();
    BoardsObject& boards = use.value().object();
    const Py_ssize_t expected = boards.count * static_cast<Py_ssize_t>(game::kCellCount);
    PyObject* cells_object = state;
    std::optional<std::uint64_t> key;
    std::optional<std::uint64_t> calls;
    if (PyTuple_Check(state)) {
        if (PyTuple_GET_SIZE(state) != 3) {
            return PendingError::composed(PyExc_ValueError, std::string(kSetstateName) +
                                                                "the state must be a tuple (cells, key, calls), not a "
                                                                "tuple of " +
                                                                std::to_string(PyTuple_GET_SIZE(state)));
        }
        cells_object = PyTuple_GET_ITEM(state, 0);
        // Both words are read into locals before any cell is written; a bad call count must not
        // leave new cells beside the old random state.
        Outcome<std::uint64_t> read_key = state_word(PyTuple_GET_ITEM(state, 1), "key");
        if (!read_key.ok()) return read_key.take_error();
        Outcome<std::uint64_t> read_calls = state_word(PyTuple_GET_ITEM(state, 2), "call count");
        if (!read_calls.ok()) return read_calls.take_error();
        key = read_key.value();
        calls = read_calls.value();
    }
    // key is set just when the state was a tuple, so the message blames the cells in that case and
    // the whole state otherwise.
    const std::string cells_text = std::string(kSetstateName) + (key ? "the cells" : "the state");
    if (!PyObject_CheckBuffer(cells_object)) {
        return PendingError::composed(PyExc_TypeError, cells_text + " must be a bytes-like object, not '" +
                                                           python::type_qualname_text(cells_object) + "'");
    }
    BufferView cells;
    // The request allows read-only and strided memory, so bytes objects and sliced arrays are both
    // accepted.
    if (!cells.acquire(cells_object, PyBUF_RECORDS_RO)) return PendingError::fetch();
    // The state's bytes are its items' in C order, whatever their format and layout.
    Py_ssize_t size = 0;
    // Only the total size counts: 3 boards need 192 bytes, and 48 four-byte items satisfy that as
    // well. On overflow the size becomes PY_SSIZE_T_MAX, an odd number that can never equal a
    // multiple of 64.
    if (__builtin_mul_overflow(cells.item_count(), cells.itemsize(), &size)) size = PY_SSIZE_T_MAX;
    if (size != expected) {
        return PendingError::composed(PyExc_ValueError, cells_text + " must be " +
                                                            std::to_string(expected) + " bytes (64 per board), not " +
                                                            std::to_string(size));
    }
    const auto bytes = static_cast<std::size_t>(expected);
    if (cells.c_contiguous()) {
        // memmove, not memcpy, because the source may be this object's own memory, and then the
        // two ranges overlap.
        std::memmove(boards.boards, cells.data(), bytes);
    } else {
        // The state may lie in the cells themselves.
        ScratchBytes copy;
        if (!copy.allocate(bytes)) return PendingError::fetch();
        // For a reversed view of these cells, writing in place would overwrite bytes still to be
        // read; gathering everything first avoids that.
        gather_items(cells, copy.data());
        std::memcpy(boards.boards, copy.data(), bytes);
    }
    // key and calls are set together, so testing one is enough to read both.
    if (key) {
        boards.draw_key = *key;
        boards.draw_calls = *calls;
    }
    return PyRef::new_ref(Py_None);
}

}  // namespace

// The lambda captures by reference, so call_envelope has to run it before this frame ends; the
// same holds for the entries below.
PyObject* step_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_envelope([&] { return step_body(self, args, nargs, kwnames); });
}

PyObject* legal_moves_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_envelope([&] { return legal_moves_body(self, args, nargs, kwnames); });
}

PyObject* render_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_envelope([&] { return render_body(self, args, nargs, kwnames); });
}

PyObject* copy_entry(PyObject* self, PyObject* /*unused*/) {
    return call_envelope([&] { return copy_body(self); });
}

// memo is not needed: the object's state is plain bytes and numbers, with no Python objects to
// copy in turn.
PyObject* deepcopy_entry(PyObject* self, PyObject* /*memo*/) {
    return call_envelope([&] { return copy_body(self); });
}

PyObject* reduce_entry(PyObject* self, PyObject* /*unused*/) {
    // __reduce__ is given no protocol; 4 selects the form with the cells as bytes.
    return call_envelope([&] { return reduce_body(self, 4); });
}

PyObject* reduce_ex_entry(PyObject* self, PyObject* protocol) {
    return call_envelope([&] { return reduce_ex_body(self, protocol); });
}

PyObject* setstate_entry(PyObject* self, PyObject* state) {
    return call_envelope([&] { return setstate_body(self, state); });
}

}  // namespace quorvels::board
