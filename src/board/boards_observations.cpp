// The methods of Boards that read the boards for a learner: observe, counts
// and can_change. Each takes a shared use of the object, checks every
// argument, and only then runs its kernel.
#include "board/boards_methods.h"
#include "board/boards_object.h"
#include "board/boards_use.h"
#include "board/buffer_arguments.h"
#include "board/method_support.h"
#include "game/batch/observations.h"
#include "python/method.h"

namespace quorvels::board {
namespace {

using python::keyword_only;
using python::positional;

// Computes what a learner reads from a batch of boards: planes per cell code, counts per code, and
// whether a player can change a board. The two methods that take a player pass a kernel to
// read_for_player, which handles their arguments and result. counts has no player, so it goes
// through the same steps by hand: use, arguments, kernel, delivery. Nothing here writes the cells.
constexpr auto kObserve = python::method(kBoardsClass, "observe", {positional("player"), keyword_only("out", "None")},
                                         "For each board, four planes of 8 x 8 from player's side, shaped\n"
                                         "(n, 4, 8, 8): its own frogs, the other player's frogs, lily pads, empty\n"
                                         "cells; 1 where the cell holds that code, else 0 (a byte outside 0 to 3 is\n"
                                         "0 in every plane). float32 unless out is a one-byte buffer. player is 1,\n"
                                         "2 or a 1-D buffer of them.");

constexpr auto kCounts = python::method(kBoardsClass, "counts", {keyword_only("out", "None")},
                                        "For each board, the number of cells holding each code 0 to 3 (RED_FROG,\n"
                                        "BLUE_FROG, LILY_PAD, EMPTY), as int32 shaped (n, 4).");

constexpr auto kCanChange =
    python::method(kBoardsClass, "can_change", {positional("player"), keyword_only("out", "None")},
                   "For each board, whether some action of player would change a cell: a\n"
                   "legal move, or a grow that rewrites a cell. player is 1, 2 or a 1-D\n"
                   "buffer of them.");

Outcome<PyRef> observe_body(PyObject* self, const python::Arguments<kObserve>& arguments) {
    // This kernel also gets result.value(), because the planes may be float32 or single bytes and
    // the data pointer alone does not tell which.
    return read_for_player(self, arguments, kPlanesOut,
                           [](const game::Board* boards, std::size_t count, const game::batch::IntegerColumn& players,
                              const MethodResult& result) noexcept {
                               game::batch::observation_planes(boards, count, players, result.value(), result.data());
                           });
}

Outcome<PyRef> counts_body(PyObject* self, const python::Arguments<kCounts>& arguments) {
    // Shared is enough, as the cells are only read; the local keeps the use until the result is
    // delivered.
    Outcome<BoardsUse> use = BoardsUse::take(self, UseMode::Shared);
    if (!use.ok()) return use.take_error();
    const BoardsObject& boards = use.value().object();
    // No column kinds are listed, because out is the sole parameter.
    BatchArguments<kCounts> batch(kCountsOut);
    if (Status read = batch.read(arguments, boards, CellUse::Read); !read.ok()) return read.take_error();
    // The pointer is taken after read has settled the result and before the lock may be released,
    // so the lambda handles raw memory alone.
    unsigned char* counts = batch.result().data();
    // The kernel must not touch Python objects or throw, since it may run without the interpreter
    // lock.
    python::run_unlocked(boards.count, [&]() noexcept {
        game::batch::cell_counts(boards.boards, static_cast<std::size_t>(boards.count), counts);
    });
    return batch.result().deliver();
}

Outcome<PyRef> can_change_body(PyObject* self, const python::Arguments<kCanChange>& arguments) {
    return read_for_player(self, arguments, kTruthOut,
                           [](const game::Board* boards, std::size_t count, const game::batch::IntegerColumn& players,
                              const MethodResult& result) noexcept {
                               // One truth value per board is written at the result's stride, so a
                               // caller's out may have gaps between its items.
                               game::batch::changeable_boards(boards, count, players, result.data(),
                                                              result.board_stride());
                           });
}

}  // namespace

// The end marker must stay last, since Python stops reading there.
PyMethodDef observation_methods[] = {
    python::method_def<kObserve, observe_body>(),
    python::method_def<kCounts, counts_body>(),
    python::method_def<kCanChange, can_change_body>(),
    python::kMethodTableEnd,
};

}  // namespace quorvels::board
