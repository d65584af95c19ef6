// The methods of Boards over moves by (row, col, dir): the step and the masks
// of the legal moves. Each takes the use of the object, checks every
// argument, and only then runs the batched kernel, without the interpreter
// lock for large batches.
#include "board/boards_methods.h"
#include "board/boards_object.h"
#include "board/boards_use.h"
#include "board/buffer_arguments.h"
#include "board/method_support.h"
#include "game/batch/batch_step.h"
#include "game/batch/legal_moves.h"
#include "python/method.h"

namespace quorvels::board {
namespace {

using python::keyword_only;
using python::positional;

// Steps a batch of boards and computes masks of their legal moves. Each method is a constexpr
// declaration plus a body, and the table at the end ties the two together. The declaration types
// the body's arguments, so parameter order here must agree with the column numbers used there.
// step takes the object exclusively and writes its cells, while legal_moves leaves its reading and
// checking to read_for_player.
constexpr auto kStep = python::method(kBoardsClass, "step",
                                      {positional("player"), positional("row"), positional("col"), positional("dir"),
                                       positional("grow"), keyword_only("where", "None"), keyword_only("out", "None")},
                                      "Applies action i to board i for every board and returns the statuses as\n"
                                      "signed bytes: 0 applied, 1 to 4 the first failing check (player, row,\n"
                                      "col, dir), which leaves that board untouched, 6 where `where` is false\n"
                                      "(the board untouched). Each argument is one value for every board or a\n"
                                      "1-D buffer of n values.");

// One board's mask has 8 x 8 x 8 = 512 entries, so 2 boards fill 1024.
constexpr auto kLegalMoves =
    python::method(kBoardsClass, "legal_moves", {positional("player"), keyword_only("out", "None")},
                   "For each board, a boolean mask over (row, col, dir) of the moves that\n"
                   "change it, shaped (n, 8, 8, 8). player is 1, 2 or a 1-D buffer of them.");

Outcome<PyRef> step_body(PyObject* self, const python::Arguments<kStep>& arguments) {
    Outcome<BoardsUse> use = BoardsUse::take(self, UseMode::Exclusive);
    if (!use.ok()) return use.take_error();
    BoardsObject& boards = use.value().object();
    using enum ColumnRead;
    // One kind per positional parameter, in declared order: player, row, col and dir are integers,
    // grow a truth value. where and out are not listed and are reached through the batch instead.
    BatchArguments<kStep, Integer, Integer, Integer, Integer, Truth> batch(kStatusOut);
    // Written tells the reader that the kernel changes the cells while it still reads the
    // arguments, which matters when a caller passes a view of those cells.
    if (Status read = batch.read(arguments, boards, CellUse::Written); !read.ok()) return read.take_error();
    const game::batch::ActionColumns columns{batch.column(0), batch.column(1), batch.column(2), batch.column(3),
                                             batch.column(4)};
    const game::batch::StatusColumn statuses{batch.result().data(), batch.result().board_stride()};
    // Null when no mask applies; the kernel is chosen by that test below.
    const game::batch::IntegerColumn* where = batch.where();
    // Everything the lambda needs was resolved beforehand: it may run without the interpreter
    // lock, so it must neither call Python nor throw.
    python::run_unlocked(boards.count, [&]() noexcept {
        const auto count = static_cast<std::size_t>(boards.count);
        if (where != nullptr) {
            game::batch::step_boards_where(boards.boards, count, columns, *where, statuses);
        } else {
            game::batch::step_boards(boards.boards, count, columns, statuses);
        }
    });
    return batch.result().deliver();
}

Outcome<PyRef> legal_moves_body(PyObject* self, const python::Arguments<kLegalMoves>& arguments) {
    // Only the kernel call differs between the methods built on read_for_player; this one passes
    // no stride for the masks.
    return read_for_player(self, arguments, kMoveMaskOut,
                           [](const game::Board* boards, std::size_t count, const game::batch::IntegerColumn& players,
                              const MethodResult& result) noexcept {
                               game::batch::legal_move_masks(boards, count, players, result.data());
                           });
}

}  // namespace

// Python reads the table up to its end marker, so new methods must go above it.
PyMethodDef move_methods[] = {
    python::method_def<kStep, step_body>(),
    python::method_def<kLegalMoves, legal_moves_body>(),
    python::kMethodTableEnd,
};

}  // namespace quorvels::board
