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
using python::KeywordOnlyParameter;

constinit const InternedName step_names[] = {
    InternedName("player"), InternedName("row"), InternedName("col"), InternedName("dir"), InternedName("grow"),
};
// The optional keyword-only `out` of step and legal_moves.
constinit const KeywordOnlyParameter out_parameter[] = {{InternedName("out"), false}};
constinit const python::CallSignature kStepSignature = {
    .class_name = "Boards",
    .callable_name = "step",
    .positional_names = step_names,
    .positional_only_count = 0,
    .required_count = 5,
    .keyword_only = out_parameter,
};

constinit const InternedName legal_moves_names[] = {InternedName("player")};
constinit const python::CallSignature kLegalMovesSignature = {
    .class_name = "Boards",
    .callable_name = "legal_moves",
    .positional_names = legal_moves_names,
    .positional_only_count = 0,
    .required_count = 1,
    .keyword_only = out_parameter,
};

constinit const InternedName render_names[] = {InternedName("i")};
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

Outcome<PyRef> step_body(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, 6> slots{};
    if (Status bound = python::bind_fastcall(kStepSignature, args, nargs, kwnames, slots); !bound.ok()) {
        return bound.take_error();
    }
    Outcome<BoardsUse> use = BoardsUse::take(self, UseMode::Exclusive);
    if (!use.ok()) return use.take_error();
    BoardsObject& boards = use.value().object();
    const Py_ssize_t count = boards.count;

    std::array<IntegerArgument, 5> actions;
    for (std::size_t i = 0; i < 4; ++i) {
        const ArgumentName name{kStepName, step_names[i].text()};
        if (Status read = actions[i].read_integer(slots[i], name, count); !read.ok()) return read.take_error();
    }
    if (Status read = actions[4].read_truth(slots[4], {kStepName, "grow"}, count); !read.ok()) {
        return read.take_error();
    }
    StatusOut out;
    ResultTarget target;
    PyRef result;
    game::batch::StatusColumn statuses{};
    if (given(slots[5])) {
        if (Status read = out.read(slots[5], {kStepName, "out"}, count); !read.ok()) return read.take_error();
        if (!target.prepare(out.view(), {actions[0].bytes(), actions[1].bytes(), actions[2].bytes(),
                                         actions[3].bytes(), actions[4].bytes(), cell_bytes(boards)})) {
            return PendingError::fetch();
        }
        statuses = {target.data(), target.stride(0)};
        result = PyRef::new_ref(slots[5]);
    } else {
        Outcome<PyRef> made = new_result(count, "b", nullptr, statuses.data);
        if (!made.ok()) return made.take_error();
        statuses.stride = 1;
        result = made.take_value();
    }

    // The step writes the cells while it reads the actions.
    for (IntegerArgument& action : actions) {
        if (!action.keep_apart(cell_bytes(boards), count)) return PendingError::fetch();
    }
    const game::batch::ActionColumns columns{actions[0].column(), actions[1].column(), actions[2].column(),
                                             actions[3].column(), actions[4].column()};
    run_batch(count, [&]() noexcept {
        game::batch::step_boards(boards.boards, static_cast<std::size_t>(count), columns, statuses);
    });
    target.deliver();
    return result;
}

Outcome<PyRef> legal_moves_body(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, 2> slots{};
    if (Status bound = python::bind_fastcall(kLegalMovesSignature, args, nargs, kwnames, slots); !bound.ok()) {
        return bound.take_error();
    }
    Outcome<BoardsUse> use = BoardsUse::take(self, UseMode::Shared);
    if (!use.ok()) return use.take_error();
    BoardsObject& boards = use.value().object();
    const Py_ssize_t count = boards.count;
    const ArgumentName player_name{kLegalMovesName, "player"};

    IntegerArgument player;
    if (Status read = player.read_integer(slots[0], player_name, count); !read.ok()) return read.take_error();
    const game::batch::IntegerColumn players = player.column();
    if (Status checked = check_single_player(player, player_name); !checked.ok()) return checked.take_error();
    MaskOut out;
    ResultTarget target;
    PyRef result;
    unsigned char* masks = nullptr;
    if (given(slots[1])) {
        if (Status read = out.read(slots[1], {kLegalMovesName, "out"}, count); !read.ok()) return read.take_error();
        if (!target.prepare(out.view(), {player.bytes(), cell_bytes(boards)})) return PendingError::fetch();
        masks = target.data();
        result = PyRef::new_ref(slots[1]);
    } else {
        PyRef shape = PyRef::steal(Py_BuildValue("(niii)", count, 8, 8, 8));
        if (!shape) return PendingError::fetch();
        Outcome<PyRef> made = new_result(count * static_cast<Py_ssize_t>(game::batch::kMaskBytesPerBoard), "?",
                                         shape.get(), masks);
        if (!made.ok()) return made.take_error();
        result = made.take_value();
    }

    std::optional<std::size_t> bad_player;
    run_batch(count, [&]() noexcept {
        bad_player = game::batch::first_non_player(players, static_cast<std::size_t>(count));
        if (!bad_player) game::batch::legal_move_masks(boards.boards, static_cast<std::size_t>(count), players, masks);
    });
    if (bad_player) return bad_player_at(players, *bad_player, player_name);
    target.deliver();
    return result;
}

char cell_character(game::Cell cell) noexcept {
    switch (cell) {
        case game::Cell::RedFrog: return 'R';
        case game::Cell::BlueFrog: return 'B';
        case game::Cell::LilyPad: return 'o';
        case game::Cell::Empty: return '.';
    }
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
    const std::string range = "Boards.render(): argument 'i' must be an integer from " +
                              std::to_string(-boards.count) + " to " + std::to_string(boards.count - 1);
    Py_ssize_t index = 0;
    if (slots[0] != nullptr) {
        Outcome<long long> value = python::integer_in_range(slots[0], -boards.count, boards.count - 1, "i", range);
        if (!value.ok()) return value.take_error();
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
    PyRef rendered = PyRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    if (!rendered) return PendingError::fetch();
    return rendered;
}

Outcome<PyRef> copy_body(PyObject* self) {
    Outcome<BoardsUse> use = BoardsUse::take(self, UseMode::Shared);
    if (!use.ok()) return use.take_error();
    const BoardsObject& boards = use.value().object();
    Outcome<PyRef> copy = new_boards(boards.count);
    if (!copy.ok()) return copy;
    std::memcpy(as_boards(copy.value().get())->boards, boards.boards,
                static_cast<std::size_t>(boards.count) * game::kCellCount);
    return copy;
}

// Pickles as Boards(n) followed by __setstate__ with the cells' bytes.
Outcome<PyRef> reduce_body(PyObject* self) {
    Outcome<BoardsUse> use = BoardsUse::take(self, UseMode::Shared);
    if (!use.ok()) return use.take_error();
    const BoardsObject& boards = use.value().object();
    PyRef cells = PyRef::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(boards.boards),
                                                         boards.count * static_cast<Py_ssize_t>(game::kCellCount)));
    if (!cells) return PendingError::fetch();
    PyRef reduced = PyRef::steal(Py_BuildValue("(O(n)O)", reinterpret_cast<PyObject*>(Py_TYPE(self)), boards.count,
                                               cells.get()));
    if (!reduced) return PendingError::fetch();
    return reduced;
}

Outcome<PyRef> setstate_body(PyObject* self, PyObject* state) {
    Outcome<BoardsUse> use = BoardsUse::take(self, UseMode::Exclusive);
    if (!use.ok()) return use.take_error();
    BoardsObject& boards = use.value().object();
    const Py_ssize_t expected = boards.count * static_cast<Py_ssize_t>(game::kCellCount);
    if (!PyObject_CheckBuffer(state)) {
        return PendingError::composed(PyExc_TypeError,
                                      "Boards.__setstate__(): the state must be a bytes-like object, not '" +
                                          python::type_qualname_text(state) + "'");
    }
    BufferView cells;
    if (!cells.acquire(state, PyBUF_RECORDS_RO)) return PendingError::fetch();
    // The state's bytes are its items' in C order, whatever their format and layout.
    Py_ssize_t size = 0;
    if (__builtin_mul_overflow(cells.item_count(), cells.itemsize(), &size)) size = PY_SSIZE_T_MAX;
    if (size != expected) {
        return PendingError::composed(PyExc_ValueError, "Boards.__setstate__(): the state must be " +
                                                            std::to_string(expected) + " bytes (64 per board), not " +
                                                            std::to_string(size));
    }
    const auto bytes = static_cast<std::size_t>(expected);
    if (cells.c_contiguous()) {
        std::memmove(boards.boards, cells.data(), bytes);
    } else {
        // The state may lie in the cells themselves.
        ScratchBytes copy;
        if (!copy.allocate(bytes)) return PendingError::fetch();
        gather_items(cells, copy.data());
        std::memcpy(boards.boards, copy.data(), bytes);
    }
    return PyRef::new_ref(Py_None);
}

}  // namespace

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

PyObject* deepcopy_entry(PyObject* self, PyObject* /*memo*/) {
    return call_envelope([&] { return copy_body(self); });
}

PyObject* reduce_entry(PyObject* self, PyObject* /*unused*/) {
    return call_envelope([&] { return reduce_body(self); });
}

PyObject* setstate_entry(PyObject* self, PyObject* state) {
    return call_envelope([&] { return setstate_body(self, state); });
}

}  // namespace quorvels::board
