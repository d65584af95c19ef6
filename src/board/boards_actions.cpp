// The flat-action methods of Boards: the masks of the legal ids, the step by
// ids, the seeded draws among the legal ids, and the seed itself.
#include <sys/random.h>

#include <cerrno>
#include <string>

#include "board/boards_methods.h"
#include "board/boards_object.h"
#include "board/boards_use.h"
#include "board/buffer_arguments.h"
#include "board/method_support.h"
#include "game/batch/actions.h"
#include "game/batch/batch_step.h"
#include "python/index_argument.h"
#include "python/method.h"

namespace quorvels::board {
namespace {

using python::keyword_only;
using python::positional;

// There are 8 * 8 * 8 = 512 move ids and one for the grow. Row 2, col 3, dir 5 is 64 * 2 + 8 * 3 +
// 5 = 157. The body's argument type is built from this constant, so the signature given to Python
// and the one the body reads are the same.
constexpr auto kLegalActions =
    python::method(kBoardsClass, "legal_actions", {positional("player"), keyword_only("out", "None")},
                   "For each board, a boolean mask over the 513 flat action ids, shaped\n"
                   "(n, 513): ids 0 to 511 (64 * row + 8 * col + dir) the moves that change\n"
                   "the board, as legal_moves, and id 512 the grow, always true.");

// The order of the parameters matters to the body: it reads column 0 as the players and column 1
// as the ids.
constexpr auto kStepActions = python::method(
    kBoardsClass, "step_actions",
    {positional("player"), positional("actions"), keyword_only("where", "None"), keyword_only("out", "None")},
    "Applies flat action id i to board i, as step does the move or grow it\n"
    "names, and returns the statuses: 0 applied, 1 a bad player, 5 an id\n"
    "outside 0 to 512, 6 where `where` is false; only 0 changes a board.");

// Takes the same parameters in the same order as random_step below, because one template,
// draw_body, reads both.
constexpr auto kSampleActions = python::method(
    kBoardsClass, "sample_actions", {positional("player"), keyword_only("where", "None"), keyword_only("out", "None")},
    "For each board, one id drawn uniformly among the true entries of\n"
    "legal_actions(player), as int16; -1 where `where` is false. The draws\n"
    "follow from the seed and the number of sampling calls made since.");

// This call counts as a sampling call too. With the same seed, count and boards it takes the very
// ids that sample_actions would have returned, and it moves the count on by one for both methods.
constexpr auto kRandomStep = python::method(
    kBoardsClass, "random_step", {positional("player"), keyword_only("where", "None"), keyword_only("out", "None")},
    "The draw of sample_actions applied at once, as step_actions would: returns\n"
    "the ids taken (int16), -1 where `where` is false.");

constexpr auto kReseed = python::method(kBoardsClass, "reseed", {positional("seed", "None")},
                                        "Sets the key of the random draws to seed (None: fresh entropy from the\n"
                                        "operating system) and starts its count of sampling calls again.");

// Fills the eight bytes of a key from the operating system. Any 64-bit value may come out, zero
// included, so no value of the key can serve as a mark for "not seeded".
Outcome<std::uint64_t> fresh_key() {
    std::uint64_t key = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&key);
    std::size_t filled = 0;
    while (filled < sizeof key) {
        // getrandom may deliver fewer bytes than asked for, so each call asks for the remainder,
        // placed after what has arrived. With no flags it waits if the system's random source is
        // not ready yet.
        const ssize_t got = getrandom(bytes + filled, sizeof key - filled, 0);
        if (got < 0) {
            // A signal that interrupts the call before it delivers anything is no failure, so the
            // call is made again. Other errors become an OSError carrying errno.
            if (errno == EINTR) continue;
            PyErr_SetFromErrno(PyExc_OSError);
            return PendingError::fetch();
        }
        filled += static_cast<std::size_t>(got);
    }
    return key;
}

Outcome<PyRef> legal_actions_body(PyObject* self, const python::Arguments<kLegalActions>& arguments) {
    // The shared reading of arguments is left to read_for_player, which is told the form of the
    // output and given the kernel call. The lambda captures nothing: boards, players and result
    // all reach it as parameters.
    return read_for_player(self, arguments, kActionMaskOut,
                           [](const game::Board* boards, std::size_t count, const game::batch::IntegerColumn& players,
                              const MethodResult& result) noexcept {
                               game::batch::legal_action_masks(boards, count, players, result.data());
                           });
}

Outcome<PyRef> step_actions_body(PyObject* self, const python::Arguments<kStepActions>& arguments) {
    // Exclusive use, because the boards are written while other Python threads may run. It is held
    // by use until the function returns, so it also covers the delivery of the result.
    Outcome<BoardsUse> use = BoardsUse::take(self, UseMode::Exclusive);
    if (!use.ok()) return use.take_error();
    BoardsObject& boards = use.value().object();
    // Players are read as plain integers here, not as checked players: a bad one gives status 1
    // for its own board and leaves the others to be stepped. The draws below refuse the whole call
    // instead.
    BatchArguments<kStepActions, ColumnRead::Integer, ColumnRead::Integer> batch(kStatusOut);
    if (Status read = batch.read(arguments, boards, CellUse::Written); !read.ok()) return read.take_error();
    const game::batch::IntegerColumn players = batch.column(0);
    const game::batch::IntegerColumn ids = batch.column(1);
    // The stride comes from the result, so the statuses land in the right places even if the
    // caller's out array is not contiguous.
    const game::batch::StatusColumn statuses{batch.result().data(), batch.result().board_stride()};
    // The work is noexcept and touches no Python object, as it must when the interpreter lock may
    // be given up. What it needs has been read into plain columns and pointers beforehand.
    python::run_unlocked(boards.count, [&]() noexcept {
        game::batch::step_action_ids(boards.boards, static_cast<std::size_t>(boards.count), players, ids, batch.where(),
                                     statuses);
    });
    return batch.result().deliver();
}

// sample_actions and random_step: the same arguments, the same draw.
template <bool kApply, const auto& kMethod>
Outcome<PyRef> draw_body(PyObject* self, const python::Arguments<kMethod>& arguments) {
    // Only random_step writes the boards, so only it needs them exclusively; sample_actions can
    // share them with other readers.
    Outcome<BoardsUse> use = BoardsUse::take(self, kApply ? UseMode::Exclusive : UseMode::Shared);
    if (!use.ok()) return use.take_error();
    BoardsObject& boards = use.value().object();
    BatchArguments<kMethod, ColumnRead::Player> batch(kIdOut);
    if (Status read = batch.read(arguments, boards, kApply ? CellUse::Written : CellUse::Read); !read.ok()) {
        return read.take_error();
    }
    const game::batch::IdColumn ids{batch.result().data(), batch.result().board_stride()};
    const game::batch::IntegerColumn players = batch.column(0);
    const auto count = static_cast<std::size_t>(boards.count);
    // Checked with the lock held: the call takes its counter value before
    // giving the lock up, so two calls never share one.
    if (!batch.argument(0).is_scalar()) {
        // Looks through a column of players for the first bad entry, so that the error can name
        // its place. It returns before the count goes up, so a refused call uses up no draw: the
        // next good call gets the ids it would have had anyway.
        if (std::optional<std::size_t> bad = game::batch::first_non_player(players, count)) {
            return bad_player_at(players, *bad, arguments.name(0));
        }
    }
    // The stream is formed with the count as it stands and the count goes up afterwards: after a
    // reseed with 5 the first call draws from {5, 0} and the second from {5, 1}.
    const game::batch::DrawStream stream{boards.draw_key, boards.draw_calls};
    ++boards.draw_calls;
    const game::batch::IntegerColumn* where = batch.where();
    python::run_unlocked(boards.count, [&]() noexcept {
        // Decided at compile time, so each of the two methods contains only its own kernel call.
        // Both are handed the same stream and the same where, which is what makes their draws
        // agree.
        if constexpr (kApply) {
            game::batch::random_steps(boards.boards, count, players, where, stream, ids);
        } else {
            game::batch::sample_action_ids(boards.boards, count, players, where, stream, ids);
        }
    });
    return batch.result().deliver();
}

Outcome<PyRef> reseed_body(PyObject* self, const python::Arguments<kReseed>& arguments) {
    // Shared use is enough, since reseeding changes the key and the count but no cell of a board.
    Outcome<BoardsUse> use = BoardsUse::take(self, UseMode::Shared);
    if (!use.ok()) return use.take_error();
    // The seed is read in full before anything is stored, so a refused seed leaves the old key and
    // count as they were.
    Outcome<std::uint64_t> key = seed_key(arguments[0], arguments.name(0));
    if (!key.ok()) return key.take_error();
    BoardsObject& boards = use.value().object();
    boards.draw_key = key.value();
    // The count must restart together with the key, or the same seed would not repeat its draws:
    // after each reseed with 7 the calls draw from {7, 0}, {7, 1} and so on.
    boards.draw_calls = 0;
    return PyRef::new_ref(Py_None);
}

}  // namespace

// Turns a seed argument into a key. A null pointer is treated like None, and both ask the
// operating system for a fresh key; an integer becomes the key unchanged, so equal seeds give
// equal draws.
Outcome<std::uint64_t> seed_key(PyObject* seed, python::ArgumentName name) {
    if (seed == nullptr || seed == Py_None) return fresh_key();
    // Passed on as a function and not as finished text, so the message need not be put together
    // for a seed that is accepted.
    const auto range = [&] {
        return argument_text(name) + " must be None or an integer from 0 to 18446744073709551615";
    };
    // The limit is inclusive: UINT64_MAX is 18446744073709551615, the largest value the message
    // allows and the largest the key can hold.
    return python::unsigned_in_range(seed, UINT64_MAX, python::IntegerForms::WithIndex, name.parameter, range);
}

// Python walks such a table until it meets the end entry, so kMethodTableEnd has to stay last. The
// two draw methods are the same template with kApply false and true.
PyMethodDef action_methods[] = {
    python::method_def<kLegalActions, legal_actions_body>(),
    python::method_def<kStepActions, step_actions_body>(),
    python::method_def<kSampleActions, draw_body<false, kSampleActions>>(),
    python::method_def<kRandomStep, draw_body<true, kRandomStep>>(),
    python::method_def<kReseed, reseed_body>(),
    python::kMethodTableEnd,
};

}  // namespace quorvels::board
