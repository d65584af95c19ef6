// What the batched methods of Boards share: running a batch with or without
// the interpreter lock, new result buffers, and the checks of a player
// argument.
#pragma once

#include "python/python_api.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "board/boards_object.h"
#include "board/buffer_arguments.h"
#include "game/batch/integer_column.h"

namespace quorvels::board {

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

}  // namespace quorvels::board
