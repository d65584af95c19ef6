/*
 * Splits a call into chunks and shares them among the caller, as thread 0, and workers that live
 * as long as the pool. run_erased() fills in the call and its runs, then raises generation_;
 * serve() sees the change, works through take_chunks() and lowers busy_, and the caller returns
 * once that reaches zero. The call's fields are plain data, so they may be written only while no
 * worker is busy.
 */
#include "game/players/worker_pool.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quorvels::game::players {
namespace {

// Polls before a thread blocks: about 50 to 150 microseconds.
constexpr int kSpins = 4000;

inline void pause() noexcept {
#if defined(__x86_64__)
    _mm_pause();
#endif
}

}  // namespace

// The destructor does not run when a constructor throws, and destroying a joinable std::thread
// ends the program, so workers already started are stopped and joined here first.
WorkerPool::WorkerPool(unsigned threads) : runs_(threads > 1 ? threads : 1) {
    const unsigned workers = threads > 1 ? threads - 1 : 0;
    workers_.reserve(workers);
    try {
        for (unsigned w = 0; w < workers; ++w) workers_.emplace_back([this, w] { serve(w + 1); });
    } catch (...) {
        {
            std::lock_guard lock(mutex_);
            stopping_.store(true);
        }
        wake_.notify_all();
        for (std::thread& worker : workers_) worker.join();
        throw;
    }
}

WorkerPool::~WorkerPool() {
    {
        // Storing under the mutex keeps a worker from missing the wake-up between testing its
        // condition and going to sleep.
        std::lock_guard lock(mutex_);
        stopping_.store(true);
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

void WorkerPool::run_erased(std::size_t count, std::size_t chunk, Call call, void* context) noexcept {
    if (count == 0) return;
    if (workers_.empty() || count <= chunk) {
        call(context, 0, count, 0);
        return;
    }
    call_ = call;
    context_ = context;
    count_ = count;
    chunk_ = chunk;
    // Rounded up: 10 indices in chunks of 4 make 3 chunks, which 2 threads split as chunk 0 and
    // chunks 1 to 2.
    const std::size_t chunks = (count + chunk - 1) / chunk;
    const std::size_t threads = runs_.size();
    for (std::size_t t = 0; t < threads; ++t) {
        runs_[t].next.store(t * chunks / threads, std::memory_order_relaxed);
        runs_[t].end = (t + 1) * chunks / threads;
    }
    // Set before the call is published, or a quick worker could lower the count before it was
    // stored.
    busy_.store(static_cast<unsigned>(workers_.size()), std::memory_order_relaxed);
    {
        std::lock_guard lock(mutex_);
        generation_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
    take_chunks(0);
    for (int spin = 0; spin < kSpins; ++spin) {
        if (busy_.load(std::memory_order_acquire) == 0) return;
        pause();
    }
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] { return busy_.load(std::memory_order_acquire) == 0; });
}

void WorkerPool::take_chunks(unsigned thread) noexcept {
    const auto threads = static_cast<unsigned>(runs_.size());
    for (unsigned k = 0; k < threads; ++k) drain((thread + k) % threads, thread);
}

void WorkerPool::drain(unsigned owner, unsigned thread) noexcept {
    Run& run = runs_[owner];
    for (;;) {
        // The increment gives each chunk to one thread. It may carry next past end, which does no
        // harm, as the next call resets it.
        const std::size_t at = run.next.fetch_add(1, std::memory_order_relaxed);
        if (at >= run.end) return;
        const std::size_t begin = at * chunk_;
        call_(context_, begin, std::min(count_, begin + chunk_), thread);
    }
}

void WorkerPool::serve(unsigned thread) noexcept {
    std::uint64_t seen = 0;
    for (;;) {
        bool called = false;
        for (int spin = 0; spin < kSpins && !called; ++spin) {
            called = generation_.load(std::memory_order_acquire) != seen || stopping_.load(std::memory_order_relaxed);
            if (!called) pause();
        }
        if (!called) {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] {
                return generation_.load(std::memory_order_acquire) != seen || stopping_.load(std::memory_order_relaxed);
            });
        }
        if (stopping_.load(std::memory_order_relaxed)) return;
        // No call can be skipped: the next one is not published until this worker has lowered
        // busy_.
        seen = generation_.load(std::memory_order_acquire);
        take_chunks(thread);
        if (busy_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard lock(mutex_);
            finished_.notify_one();
        }
    }
}

}  // namespace quorvels::game::players
