// What the methods of Boards share: the release of the interpreter lock for
// large batches, new result buffers, and the check of a player argument.
#pragma once

#include "python/python_api.h"

#include <optional>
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

inline bool given(PyObject* slot) noexcept { return slot != nullptr && slot != Py_None; }

// A new bytearray of `size` bytes seen through a memoryview cast to `format`
// with `shape` (null: 1-D); `data` receives the bytes to fill.
Outcome<PyRef> new_result(Py_ssize_t size, const char* format, PyObject* shape, unsigned char*& data);

std::string wide_text(game::batch::WideInteger value);

// The ValueError of a single player value that is neither 1 nor 2 (checked
// at once), and of the first such value of a column (`bad_index`).
std::optional<PendingError> single_player_error(const IntegerArgument& player, ArgumentName name);
PendingError player_column_error(const IntegerArgument& player, ArgumentName name, std::size_t bad_index);

}  // namespace quorvels::board
