// The use of a Boards object for the length of one method call: a step holds
// it exclusively, readers share it. A conflict fails at once with
// RuntimeError, it never waits, since the holder may be running without the
// interpreter lock on another thread.
#pragma once

#include "python/python_api.h"

#include <atomic>
#include <utility>

#include "board/boards_object.h"

namespace quorvels::board {

enum class UseMode : std::uint8_t { Shared, Exclusive };

class BoardsUse {
public:
    // `receiver` must be a Boards instance.
    static Outcome<BoardsUse> take(PyObject* receiver, UseMode mode);

    BoardsUse(BoardsUse&& other) noexcept : boards_(std::exchange(other.boards_, nullptr)), mode_(other.mode_) {}
    BoardsUse(const BoardsUse&) = delete;
    BoardsUse& operator=(const BoardsUse&) = delete;
    BoardsUse& operator=(BoardsUse&&) = delete;
    ~BoardsUse() { release(); }

    BoardsObject& object() const noexcept { return *boards_; }

private:
    static constexpr std::int64_t kUnused = 0;
    static constexpr std::int64_t kExclusive = -1;

    BoardsUse(BoardsObject* boards, UseMode mode) noexcept : boards_(boards), mode_(mode) {}

    static std::atomic_ref<std::int64_t> state_of(BoardsObject* boards) noexcept {
        return std::atomic_ref<std::int64_t>(boards->use_state);
    }

    void release() noexcept {
        if (boards_ == nullptr) return;
        if (mode_ == UseMode::Shared) {
            state_of(boards_).fetch_sub(1, std::memory_order_release);
        } else {
            state_of(boards_).store(kUnused, std::memory_order_release);
        }
        Py_DECREF(reinterpret_cast<PyObject*>(std::exchange(boards_, nullptr)));
    }

    BoardsObject* boards_;
    UseMode mode_;
};

}  // namespace quorvels::board
