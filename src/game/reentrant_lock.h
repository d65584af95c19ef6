// A lock that the thread holding it may take again, for the standard-output
// writer. Every print runs under the interpreter lock, so it is practically
// never contended: taking it is then one compare-and-swap and giving it back
// one store, where std::recursive_mutex pays a pthread call and an atomic
// read-modify-write each way.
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
        std::thread::id seen{};
        while (!owner_.compare_exchange_weak(seen, self, std::memory_order_acquire, std::memory_order_relaxed)) {
            // Held by another thread: sleep until the owner word changes.
            if (seen != std::thread::id{}) owner_.wait(seen, std::memory_order_relaxed);
            seen = std::thread::id{};
        }
        depth_ = 1;
    }

    void unlock() noexcept {
        if (--depth_ != 0) return;
        owner_.store(std::thread::id{}, std::memory_order_release);
        owner_.notify_one();
    }

private:
    std::atomic<std::thread::id> owner_{};  // no thread: free
    std::size_t depth_ = 0;                 // read and written only by the owner
};

}  // namespace quorvels::game
