// The Boards class: construction, the buffer export, length, repr and the
// release of the boards' memory.
#include <cstdlib>
#include <cstring>
#include <string>

#include "board/boards_methods.h"
#include "board/boards_object.h"
#include "game/console/panic.h"
#include "python/binding.h"
#include "python/class_object.h"
#include "python/envelope.h"
#include "python/index_argument.h"
#include "python/object_use.h"
#include "python/process_slots.h"

namespace quorvels::board {
namespace {

using python::call_envelope;

constexpr char kClassDoc[] =
    "Boards(n=1, *, seed=None)\n--\n\n"
    "n boards of the frog and lily-pad game, every cell EMPTY when new.\n\n"
    "The buffer protocol shows the cells as unsigned bytes shaped (n, 8, 8),\n"
    "C-contiguous and writable: numpy.asarray(boards) shares them. Cell bytes\n"
    "other than 0 to 3 are neither frogs nor empty: they block a move, never\n"
    "grow, and become lily pads when a growing frog covers them.\n\n"
    "seed keys the random draws of sample_actions and random_step: an integer\n"
    "from 0 to 2**64 - 1, or None for fresh entropy from the operating system.";

using python::as_method;

PyMethodDef method_table[] = {
    {"step", as_method(&step_entry), METH_FASTCALL | METH_KEYWORDS,
     "step($self, player, row, col, dir, grow, *, where=None, out=None)\n--\n\n"
     "Applies action i to board i for every board and returns the statuses as\n"
     "signed bytes: 0 applied, 1 to 4 the first failing check (player, row,\n"
     "col, dir), which leaves that board untouched, 6 where `where` is false\n"
     "(the board untouched). Each argument is one value for every board or a\n"
     "1-D buffer of n values."},
    {"legal_moves", as_method(&legal_moves_entry), METH_FASTCALL | METH_KEYWORDS,
     "legal_moves($self, player, *, out=None)\n--\n\n"
     "For each board, a boolean mask over (row, col, dir) of the moves that\n"
     "change it, shaped (n, 8, 8, 8). player is 1, 2 or a 1-D buffer of them."},
    {"observe", as_method(&observe_entry), METH_FASTCALL | METH_KEYWORDS,
     "observe($self, player, *, out=None)\n--\n\n"
     "For each board, four planes of 8 x 8 from player's side, shaped\n"
     "(n, 4, 8, 8): its own frogs, the other player's frogs, lily pads, empty\n"
     "cells; 1 where the cell holds that code, else 0 (a byte outside 0 to 3 is\n"
     "0 in every plane). float32 unless out is a one-byte buffer. player is 1,\n"
     "2 or a 1-D buffer of them."},
    {"counts", as_method(&counts_entry), METH_FASTCALL | METH_KEYWORDS,
     "counts($self, *, out=None)\n--\n\n"
     "For each board, the number of cells holding each code 0 to 3 (RED_FROG,\n"
     "BLUE_FROG, LILY_PAD, EMPTY), as int32 shaped (n, 4)."},
    {"can_change", as_method(&can_change_entry), METH_FASTCALL | METH_KEYWORDS,
     "can_change($self, player, *, out=None)\n--\n\n"
     "For each board, whether some action of player would change a cell: a\n"
     "legal move, or a grow that rewrites a cell. player is 1, 2 or a 1-D\n"
     "buffer of them."},
    {"legal_actions", as_method(&legal_actions_entry), METH_FASTCALL | METH_KEYWORDS,
     "legal_actions($self, player, *, out=None)\n--\n\n"
     "For each board, a boolean mask over the 513 flat action ids, shaped\n"
     "(n, 513): ids 0 to 511 (64 * row + 8 * col + dir) the moves that change\n"
     "the board, as legal_moves, and id 512 the grow, always true."},
    {"step_actions", as_method(&step_actions_entry), METH_FASTCALL | METH_KEYWORDS,
     "step_actions($self, player, actions, *, where=None, out=None)\n--\n\n"
     "Applies flat action id i to board i, as step does the move or grow it\n"
     "names, and returns the statuses: 0 applied, 1 a bad player, 5 an id\n"
     "outside 0 to 512, 6 where `where` is false; only 0 changes a board."},
    {"sample_actions", as_method(&sample_actions_entry), METH_FASTCALL | METH_KEYWORDS,
     "sample_actions($self, player, *, where=None, out=None)\n--\n\n"
     "For each board, one id drawn uniformly among the true entries of\n"
     "legal_actions(player), as int16; -1 where `where` is false. The draws\n"
     "follow from the seed and the number of sampling calls made since."},
    {"random_step", as_method(&random_step_entry), METH_FASTCALL | METH_KEYWORDS,
     "random_step($self, player, *, where=None, out=None)\n--\n\n"
     "The draw of sample_actions applied at once, as step_actions would: returns\n"
     "the ids taken (int16), -1 where `where` is false."},
    {"reseed", as_method(&reseed_entry), METH_FASTCALL | METH_KEYWORDS,
     "reseed($self, seed=None)\n--\n\n"
     "Sets the key of the random draws to seed (None: fresh entropy from the\n"
     "operating system) and starts its count of sampling calls again."},
    {"render", as_method(&render_entry), METH_FASTCALL | METH_KEYWORDS,
     "render($self, i=0)\n--\n\n"
     "Board i as eight lines of eight characters joined by newlines: R red frog,\n"
     "B blue frog, o lily pad, . empty, ? any other byte."},
    {"copy", as_method(&copy_entry), METH_NOARGS,
     "copy($self)\n--\n\nIndependent boards with the same cells and the same random state."},
    {"__copy__", as_method(&copy_entry), METH_NOARGS, "__copy__($self)\n--\n\n"},
    {"__deepcopy__", as_method(&deepcopy_entry), METH_O, "__deepcopy__($self, memo, /)\n--\n\n"},
    {"__reduce__", as_method(&reduce_entry), METH_NOARGS, "__reduce__($self)\n--\n\n"},
    {"__reduce_ex__", as_method(&reduce_ex_entry), METH_O, "__reduce_ex__($self, protocol, /)\n--\n\n"},
    {"__setstate__", as_method(&setstate_entry), METH_O, "__setstate__($self, state, /)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

constinit const python::InternedName new_parameter_names[] = {python::InternedName("n")};
// Keyword-only, so that a second positional argument stays the error it was.
constinit const python::KeywordOnlyParameter new_keyword_only[] = {{python::InternedName("seed"), false}};

constinit const python::CallSignature kNewSignature = {
    .class_name = "Boards",
    .callable_name = "__new__",
    .positional_names = new_parameter_names,
    .positional_only_count = 0,
    .required_count = 0,
    .keyword_only = new_keyword_only,
};

Outcome<Py_ssize_t> board_count(PyObject* given) {
    if (given == nullptr) return Py_ssize_t{1};
    const std::string range = "Boards(): argument 'n' must be an integer from 1 to " + std::to_string(kMaxBoards);
    Outcome<long long> count = python::integer_in_range(given, 1, kMaxBoards, "n", range);
    if (!count.ok()) return count.take_error();
    return static_cast<Py_ssize_t>(count.value());
}

PyObject* boards_new(PyTypeObject* /*type*/, PyObject* args, PyObject* kwargs) {
    return call_envelope([&]() -> Outcome<PyRef> {
        PyObject* slots[2] = {nullptr, nullptr};
        if (Status bound = python::bind_tuple_and_dict(kNewSignature, args, kwargs, slots); !bound.ok()) return bound.take_error();
        Outcome<Py_ssize_t> count = board_count(slots[0]);
        if (!count.ok()) return count.take_error();
        Outcome<std::uint64_t> key = seed_key(slots[1], "Boards()");
        if (!key.ok()) return key.take_error();
        Outcome<PyRef> made = new_boards(count.value());
        if (made.ok()) as_boards(made.value().get())->draw_key = key.value();
        return made;
    });
}

void boards_dealloc(PyObject* self) {
    python::call_envelope_unraisable([&]() -> Status {
        PyTypeObject* type = Py_TYPE(self);
        std::free(as_boards(self)->boards);
        type->tp_free(self);
        Py_DECREF(type);
        return Success{};
    });
}

Py_ssize_t boards_length(PyObject* self) { return as_boards(self)->count; }

PyObject* boards_repr(PyObject* self) {
    return PyUnicode_FromFormat("<quorvels_board.Boards n=%zd>", as_boards(self)->count);
}

// Every export shares the one block; the view's reference to the object keeps
// it alive, and nothing frees or resizes it before the object goes. An export
// takes no use of the object: the block never moves, so a caller writing
// through a view while a step runs without the lock races only with itself.
int boards_getbuffer(PyObject* self, Py_buffer* view, int flags) {
    BoardsObject* boards = as_boards(self);
    view->obj = Py_NewRef(self);
    view->buf = boards->boards;
    view->len = boards->count * static_cast<Py_ssize_t>(game::kCellCount);
    view->readonly = 0;
    view->itemsize = 1;
    view->format = (flags & PyBUF_FORMAT) != 0 ? const_cast<char*>("B") : nullptr;
    const bool with_shape = (flags & PyBUF_ND) == PyBUF_ND;
    view->ndim = with_shape ? 3 : 1;
    view->shape = with_shape ? boards->shape : nullptr;
    view->strides = (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? boards->strides : nullptr;
    view->suboffsets = nullptr;
    view->internal = nullptr;
    return 0;
}

PyType_Slot class_slots[] = {
    {Py_tp_doc, const_cast<char*>(kClassDoc)},
    {Py_tp_new, reinterpret_cast<void*>(&boards_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&boards_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(&boards_repr)},
    {Py_tp_methods, method_table},
    {Py_sq_length, reinterpret_cast<void*>(&boards_length)},
    {Py_bf_getbuffer, reinterpret_cast<void*>(&boards_getbuffer)},
    {0, nullptr},
};

PyType_Spec class_spec = {
    "quorvels_board.Boards",
    static_cast<int>(sizeof(BoardsObject)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    class_slots,
};

constinit python::ClassObject boards_class_object(class_spec);

}  // namespace

Outcome<PyObject*> get_boards_class() { return boards_class_object.get(); }

Outcome<PyRef> new_boards(Py_ssize_t count) {
    Outcome<PyObject*> boards_class = get_boards_class();
    if (!boards_class.ok()) return boards_class.take_error();
    auto* type = reinterpret_cast<PyTypeObject*>(boards_class.value());
    const auto bytes = static_cast<std::size_t>(count) * game::kCellCount;
    // One cache line per board; the size is a multiple of the alignment.
    void* memory = std::aligned_alloc(game::kCellCount, bytes);
    if (memory == nullptr) return PendingError::fixed(PyExc_MemoryError, std::string_view("cannot allocate the boards"));
    std::memset(memory, static_cast<int>(game::Cell::Empty), bytes);
    PyObject* object = type->tp_alloc(type, 0);
    if (object == nullptr) {
        std::free(memory);
        return PendingError::fetch();
    }
    BoardsObject* boards = as_boards(object);
    boards->boards = static_cast<game::Board*>(memory);
    boards->count = count;
    boards->shape[0] = count;
    boards->shape[1] = game::kBoardSide;
    boards->shape[2] = game::kBoardSide;
    boards->strides[0] = static_cast<Py_ssize_t>(game::kCellCount);
    boards->strides[1] = game::kBoardSide;
    boards->strides[2] = 1;
    python::ObjectUse<BoardsObject>::reset(boards);
    boards->draw_key = 0;
    boards->draw_calls = 0;
    return PyRef::steal(object);
}

}  // namespace quorvels::board
