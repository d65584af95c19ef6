// The Boards class: construction, the buffer export, length, repr and the
// release of the boards' memory.
#include <cstdlib>
#include <cstring>
#include <string>

#include "board/boards_methods.h"
#include "board/boards_object.h"
#include "python/binding.h"
#include "python/class_object.h"
#include "python/envelope.h"
#include "python/index_argument.h"
#include "python/method.h"
#include "python/object_use.h"

namespace quorvels::board {
namespace {

using python::keyword_only;
using python::positional;

// seed is keyword-only, so that a second positional argument stays the error it was.
constexpr auto kNew = python::constructor(kBoardsClass, {positional("n", "1"), keyword_only("seed", "None")},
                                          "n boards of the frog and lily-pad game, every cell EMPTY when new.\n\n"
                                          "The buffer protocol shows the cells as unsigned bytes shaped (n, 8, 8),\n"
                                          "C-contiguous and writable: numpy.asarray(boards) shares them. Cell bytes\n"
                                          "other than 0 to 3 are neither frogs nor empty: they block a move, never\n"
                                          "grow, and become lily pads when a growing frog covers them.\n\n"
                                          "seed keys the random draws of sample_actions and random_step: an integer\n"
                                          "from 0 to 2**64 - 1, or None for fresh entropy from the operating system.");

Outcome<Py_ssize_t> board_count(PyObject* given, python::ArgumentName name) {
    if (given == nullptr) return Py_ssize_t{1};
    const auto range = [&] {
        return argument_text(name) + " must be an integer from 1 to " + std::to_string(kMaxBoards);
    };
    Outcome<long long> count = python::integer_in_range(given, 1, kMaxBoards, name.parameter, range);
    if (!count.ok()) return count.take_error();
    return static_cast<Py_ssize_t>(count.value());
}

Outcome<PyRef> new_body(PyTypeObject* /*type*/, const python::Arguments<kNew>& arguments) {
    Outcome<Py_ssize_t> count = board_count(arguments[0], arguments.name(0));
    if (!count.ok()) return count.take_error();
    Outcome<std::uint64_t> key = seed_key(arguments[1], arguments.name(1));
    if (!key.ok()) return key.take_error();
    Outcome<PyRef> made = new_boards(count.value());
    if (made.ok()) as_boards(made.value().get())->draw_key = key.value();
    return made;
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
    {Py_tp_doc, const_cast<char*>(python::class_doc<kNew>)},
    {Py_tp_new, reinterpret_cast<void*>(&python::new_entry<kNew, new_body>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&boards_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(&boards_repr)},
    {Py_tp_methods, nullptr},  // the method tables joined, when the class is made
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

PyMethodDef* const method_tables[] = {move_methods, observation_methods, action_methods, state_methods};

constinit python::ClassObject boards_class_object(class_spec, method_tables);

}  // namespace

Outcome<PyObject*> get_boards_class() { return boards_class_object.get(); }

Outcome<PyRef> new_boards(Py_ssize_t count) {
    Outcome<PyObject*> boards_class = get_boards_class();
    if (!boards_class.ok()) return boards_class.take_error();
    auto* type = reinterpret_cast<PyTypeObject*>(boards_class.value());
    const auto bytes = static_cast<std::size_t>(count) * game::kCellCount;
    // One cache line per board; the size is a multiple of the alignment.
    void* memory = std::aligned_alloc(game::kCellCount, bytes);
    if (memory == nullptr)
        return PendingError::fixed(PyExc_MemoryError, std::string_view("cannot allocate the boards"));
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
