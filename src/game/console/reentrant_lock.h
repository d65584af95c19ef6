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

#include <pthread.h>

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
        const void* const self = this_thread();
        // Only this thread ever stores its own identity, so seeing it means holding the lock.
        if (owner_.load(std::memory_order_relaxed) == self) {
            ++depth_;
            return;
        }
        const void* free = nullptr;
        while (!owner_.compare_exchange_weak(free, self, std::memory_order_acquire, std::memory_order_relaxed)) {
            free = nullptr;
            std::this_thread::yield();
        }
        depth_ = 1;
    }

    void unlock() noexcept {
        if (--depth_ != 0) return;
        owner_.store(nullptr, std::memory_order_release);
    }

private:
    // The thread's identity: its thread pointer, which no two live threads
    // share, read from a register where the compiler can, instead of a call
    // of pthread_self through the PLT on every print.
    static const void* this_thread() noexcept {
#if defined(__has_builtin) && __has_builtin(__builtin_thread_pointer) && defined(__x86_64__)
        return __builtin_thread_pointer();
#else
        return reinterpret_cast<const void*>(::pthread_self());
#endif
    }

    std::atomic<const void*> owner_{nullptr};  // no thread: free
    std::size_t depth_ = 0;                    // read and written only by the holder
};

}  // namespace quorvels::game
