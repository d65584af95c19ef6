// A lock that the thread holding it may take again, for the standard-output
// writer.
//
// Every print runs on a thread that holds the interpreter lock and does not
// release it while printing, so in practice this lock is never contended:
// taking it is one compare-and-swap and giving it back one plain store,
// where std::recursive_mutex pays a pthread call and an atomic
// read-modify-write each way. A thread that does find it held (possible only
// for a caller outside the interpreter) yields until the holder is done.
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>

namespace quorvels::game {

class ReentrantLock {
public:
    ReentrantLock() noexcept = default;
    ReentrantLock(const ReentrantLock&) = delete;
    ReentrantLock& operator=(const ReentrantLock&) = delete;

    void lock() noexcept {
        const std::thread::id self = std::this_thread::get_id();
        // Only this thread ever stores its own id, so seeing it means holding the lock.
        if (owner_.load(std::memory_order_relaxed) == self) {
            ++depth_;
            return;
        }
        std::thread::id free{};
        while (!owner_.compare_exchange_weak(free, self, std::memory_order_acquire, std::memory_order_relaxed)) {
            free = std::thread::id{};
            std::this_thread::yield();
        }
        depth_ = 1;
    }

    void unlock() noexcept {
        if (--depth_ != 0) return;
        owner_.store(std::thread::id{}, std::memory_order_release);
    }

private:
    std::atomic<std::thread::id> owner_{};  // no thread: free
    std::size_t depth_ = 0;                 // read and written only by the holder
};

}  // namespace quorvels::game
