// The views of Games: the observations and the masks of the legal ids, from
// each game's viewer or from one side.
#include <string>

#include "board/games_methods.h"
#include "board/games_object.h"
#include "board/method_support.h"
#include "python/index_argument.h"
#include "python/method.h"
#include "python/unlocked_work.h"

namespace quorvels::board {
namespace {

using game::play::GameRows;
using python::keyword_only;
using python::positional;

// `player` may be passed by position or by name, while `out` is taken by name only. The strings
// "0" and "None" are the defaults shown to the caller; view_body supplies the real ones when an
// argument is not given.
constexpr auto kObserve =
    python::method(kGamesClass, "observe", {positional("player", "0"), keyword_only("out", "None")},
                   "The planes of every game, (n, 4, 8, 8) in obs_dtype, from the side of\n"
                   "`player`: 0 each game's viewer (the agent; in self-play the side to\n"
                   "move), 1 red, 2 blue.");

constexpr auto kLegalActions =
    python::method(kGamesClass, "legal_actions", {positional("player", "0"), keyword_only("out", "None")},
                   "The masks of the legal ids of every game, (n, 513) booleans, for\n"
                   "`player` as observe takes it.");

// A view of the games for `player`: `write(batch, count, player, rows)` into the out of `kind`.
template <const auto& kMethod, class Write>
Outcome<PyRef> view_body(PyObject* self, const python::Arguments<kMethod>& arguments,
                         const OutKind& (*kind_of)(const GamesObject&), Write&& write) {
    // `games` and `boards` below are references reached through `use`, so it has to stay in scope
    // until the write has finished.
    Outcome<GamesUse> use = GamesUse::take(self, UseMode::Shared);
    if (!use.ok()) return use.take_error();
    const GamesObject& games = use.value().object();
    const OutKind& kind = kind_of(games);
    const BoardsObject& boards = use.value().boards();
    // A call without `player` keeps 0, each game's own viewer.
    int player = 0;
    if (given(arguments[0])) {
        // The message is put together only if integer_in_range calls this. The bounds 0 and 2 also
        // make the later cast to int lossless.
        const auto range = [&] { return argument_text(arguments.name(0)) + " must be 0, 1 or 2"; };
        Outcome<long long> value = python::integer_in_range(arguments[0], 0, 2, "player", range);
        if (!value.ok()) return value.take_error();
        player = static_cast<int>(value.value());
    }
    MethodResult result(kind);
    // The write reads the boards' cells, so their byte range goes to take, which passes it on when
    // it prepares a caller's `out`.
    const ByteRange reads[] = {cell_bytes(boards)};
    if (Status taken = result.take(arguments[1], arguments.name(1), boards.count, reads); !taken.ok()) {
        return taken.take_error();
    }
    // Rows are addressed by base pointer and stride, so the same write serves a new buffer and a
    // caller's `out` whose boards lie apart.
    const GameRows rows{result.data(), result.board_stride()};
    const auto count = static_cast<std::size_t>(boards.count);
    // Arguments, buffers and errors are settled before this step. The lambda handles no Python
    // objects and must not throw, as an exception leaving a noexcept function ends the process.
    python::run_unlocked(boards.count, [&]() noexcept { write(*games.batch, count, player, rows); });
    // This must follow the write, since it completes the target and gives up the reference to the
    // result.
    return result.deliver();
}

Outcome<PyRef> observe_body(PyObject* self, const python::Arguments<kObserve>& arguments) {
    // The item type of the planes is a property of the games object, so the kind is looked up from
    // obs_type on each call.
    return view_body(
        self, arguments, [](const GamesObject& games) -> const OutKind& { return planes_out(games.obs_type); },
        [](const game::play::GameBatch& batch, std::size_t count, int player, GameRows rows) noexcept {
            batch.observe(0, count, player, rows);
        });
}

Outcome<PyRef> legal_actions_body(PyObject* self, const python::Arguments<kLegalActions>& arguments) {
    // The masks have one fixed kind, whatever the games' obs_type, so the object is ignored here.
    return view_body(
        self, arguments, [](const GamesObject&) -> const OutKind& { return kActionMaskOut; },
        [](const game::play::GameBatch& batch, std::size_t count, int player, GameRows rows) noexcept {
            batch.legal_masks(0, count, player, rows);
        });
}

}  // namespace

// CPython walks this table until it meets the end entry, so new methods go above it.
PyMethodDef games_view_methods[] = {
    python::method_def<kObserve, observe_body>(),
    python::method_def<kLegalActions, legal_actions_body>(),
    python::kMethodTableEnd,
};

}  // namespace quorvels::board
