// What the batched methods of Boards share: running a batch with or without
// the interpreter lock, new result buffers, and the checks of a player
// argument.
#pragma once

#include "python/python_api.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "board/boards_object.h"
#include "board/boards_use.h"
#include "board/buffer_arguments.h"
#include "game/batch/integer_column.h"
#include "python/binding.h"

namespace quorvels::board {

// The parameters that the batched methods share: (player, *, out=None) and
// (..., *, where=None, out=None).
inline constinit const python::InternedName kPlayerNames[] = {python::InternedName("player")};
inline constinit const python::KeywordOnlyParameter kOutParameter[] = {{python::InternedName("out"), false}};
inline constinit const python::KeywordOnlyParameter kWhereOutParameters[] = {{python::InternedName("where"), false},
                                                                              {python::InternedName("out"), false}};

// Boards.<name>(player, *, keyword_only).
constexpr python::CallSignature player_signature(std::string_view name,
                                                 std::span<const python::KeywordOnlyParameter> keyword_only) noexcept {
    return {.class_name = "Boards",
            .callable_name = name,
            .positional_names = kPlayerNames,
            .positional_only_count = 0,
            .required_count = 1,
            .keyword_only = keyword_only};
}

// Below this many boards the work is too short to be worth giving up the lock.
inline constexpr Py_ssize_t kReleaseThreshold = 4096;

template <class Work>
void run_batch(Py_ssize_t count, Work&& work) noexcept {
    static_assert(noexcept(work()), "the batch runs without the lock: it must not throw");
    if (count < kReleaseThreshold) {
        work();
        return;
    }
    Py_BEGIN_ALLOW_THREADS
    work();
    Py_END_ALLOW_THREADS
}

// An optional argument that was given and is not None.
inline bool given(PyObject* slot) noexcept { return slot != nullptr && slot != Py_None; }

// A new bytearray of `size` bytes seen through a memoryview cast to `format`
// with `shape` (a tuple, or null for 1-D); `data` receives the bytes to fill.
Outcome<PyRef> new_result(Py_ssize_t size, ResultFormat format, PyObject* shape, unsigned char*& data);

// What a batched method returns: the caller's `out`, or a new buffer in the
// format and shape of the out's kind. Its results go through a buffer of the
// module's own when `out` shares memory with an input (ResultTarget).
class MethodResult {
public:
    explicit MethodResult(const OutKind& kind) noexcept : out_(kind) {}
    MethodResult(const MethodResult&) = delete;
    MethodResult& operator=(const MethodResult&) = delete;

    // Reads `slot` as the out `name` when given (see `given`), else makes a new
    // result for `count` boards; `reads` are the bytes of every input, the
    // cells included. May run Python code (__buffer__).
    Status take(PyObject* slot, ArgumentName name, Py_ssize_t count, std::initializer_list<ByteRange> reads);

    // Where board 0's results go, and the bytes from one board's to the next.
    unsigned char* data() const noexcept { return data_; }
    std::ptrdiff_t board_stride() const noexcept { return board_stride_; }
    // How observe writes its planes: float32 for a new result or an out of 'f'.
    game::batch::PlaneValue value() const noexcept { return out_.value(); }

    // Once the work has succeeded: the staged results copied into `out`, and the
    // result to return.
    PyRef deliver() noexcept;

private:
    OutArgument out_;
    ResultTarget target_;
    PyRef result_;
    unsigned char* data_ = nullptr;
    std::ptrdiff_t board_stride_ = 0;
};

std::string wide_text(game::batch::WideInteger value);

// A single player value that is neither 1 nor 2 fails at once; a buffer's
// values are checked in the batch, before anything is written.
Status check_single_player(const IntegerArgument& player, ArgumentName name);

// The failure for a buffer of players whose value at `index` is neither 1 nor 2.
PendingError bad_player_at(const game::batch::IntegerColumn& players, std::size_t index, ArgumentName name);

// The body of a method that reads the boards for one player into an out of
// `kind` (legal_moves, legal_actions, observe, can_change): binds (player, *,
// out) by `signature`, takes a shared use, reads the player and the result,
// then runs `kernel(boards, count, players, result)` over the batch. A buffer
// of players is checked in the batch, before the kernel writes anything.
template <class Kernel>
Outcome<PyRef> read_for_player(const python::CallSignature& signature, std::string_view callable,
                               const OutKind& kind, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames, Kernel&& kernel) {
    std::array<PyObject*, 2> slots{};
    if (Status bound = python::bind_fastcall(signature, args, nargs, kwnames, slots); !bound.ok()) {
        return bound.take_error();
    }
    Outcome<BoardsUse> use = BoardsUse::take(self, UseMode::Shared);
    if (!use.ok()) return use.take_error();
    const BoardsObject& boards = use.value().object();
    const Py_ssize_t count = boards.count;
    const ArgumentName player_name{callable, "player"};

    IntegerArgument player;
    if (Status read = player.read_integer(slots[0], player_name, count); !read.ok()) return read.take_error();
    if (Status checked = check_single_player(player, player_name); !checked.ok()) return checked.take_error();
    MethodResult result(kind);
    if (Status taken = result.take(slots[1], {callable, "out"}, count, {player.bytes(), cell_bytes(boards)});
        !taken.ok()) {
        return taken.take_error();
    }

    const game::batch::IntegerColumn players = player.column();
    const auto boards_count = static_cast<std::size_t>(count);
    std::optional<std::size_t> bad_player;
    run_batch(count, [&]() noexcept {
        if (!player.is_scalar()) bad_player = game::batch::first_non_player(players, boards_count);
        if (!bad_player) kernel(boards.boards, boards_count, players, result);
    });
    if (bad_player) return bad_player_at(players, *bad_player, player_name);
    return result.deliver();
}

}  // namespace quorvels::board
