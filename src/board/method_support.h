// What the batched methods of Boards share: running a batch with or without
// the interpreter lock, new result buffers, and the checks of a player
// argument.
#pragma once

#include "python/python_api.h"

#include <cstdint>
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

// The item formats of new results: "b", "?", "f", "i" and "h".
enum class ResultFormat : std::uint8_t { Int8, Bool, Float32, Int32, Int16 };

// A new bytearray of `size` bytes seen through a memoryview cast to `format`
// with `shape` (a tuple, or null for 1-D); `data` receives the bytes to fill.
Outcome<PyRef> new_result(Py_ssize_t size, ResultFormat format, PyObject* shape, unsigned char*& data);

std::string wide_text(game::batch::WideInteger value);

// A single player value that is neither 1 nor 2 fails at once; a buffer's
// values are checked in the batch, before anything is written.
Status check_single_player(const IntegerArgument& player, ArgumentName name);

// The failure for a buffer of players whose value at `index` is neither 1 nor 2.
PendingError bad_player_at(const game::batch::IntegerColumn& players, std::size_t index, ArgumentName name);

}  // namespace quorvels::board
