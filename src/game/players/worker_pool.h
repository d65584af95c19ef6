// The threads of the players: run() cuts [0, count) into chunks, gives each
// thread (the calling one and the pool's workers) a run of them in turn, and
// returns when all are done. A thread takes its own chunks first, so that
// call after call over the same indices finds each index's memory in the
// cache of the core that last wrote it; one that has none left takes the
// others' (so that a thread that the machine holds up delays no other).
// The players' games are independent of one another and draw by game index,
// so which thread takes which games changes no result.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace quorvels::game::players {

class WorkerPool {
public:
    // threads >= 1: the calling thread and threads - 1 workers, started here
    // (std::system_error when the system refuses one).
    explicit WorkerPool(unsigned threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    unsigned threads() const noexcept { return static_cast<unsigned>(workers_.size()) + 1; }

    // work(begin, end) for chunks of at most `chunk` indices covering
    // [0, count) once, or work(begin, end, thread) with the number of the
    // thread that runs the chunk (0 the caller, up to threads() - 1), for
    // scratch space of its own; `work` must not throw. One call at a time
    // per pool.
    template <class Work>
    void run(std::size_t count, std::size_t chunk, Work& work) noexcept {
        run_erased(count, chunk < 1 ? 1 : chunk, &invoke<Work>, &work);
    }

private:
    using Call = void (*)(void* context, std::size_t begin, std::size_t end, unsigned thread) noexcept;

    template <class Work>
    static void invoke(void* context, std::size_t begin, std::size_t end, unsigned thread) noexcept {
        if constexpr (std::is_invocable_v<Work&, std::size_t, std::size_t, unsigned>) {
            (*static_cast<Work*>(context))(begin, end, thread);
        } else {
            (*static_cast<Work*>(context))(begin, end);
        }
    }

    void run_erased(std::size_t count, std::size_t chunk, Call call, void* context) noexcept;
    void take_chunks(unsigned thread) noexcept;
    // Runs the chunks of `owner`'s run that no thread has taken yet, on `thread`.
    void drain(unsigned owner, unsigned thread) noexcept;
    void serve(unsigned thread) noexcept;

    // The current call, published by the increment of generation_.
    Call call_ = nullptr;
    void* context_ = nullptr;
    std::size_t count_ = 0;
    std::size_t chunk_ = 1;
    // Each thread's run of chunks, a cache line each: the first chunk not
    // yet handed out, and the end of the run.
    struct alignas(64) Run {
        std::atomic<std::size_t> next{0};
        std::size_t end = 0;
    };
    std::vector<Run> runs_;
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<unsigned> busy_{0};  // workers that have not yet finished the call
    std::atomic<bool> stopping_{false};

    // Workers and the caller spin a little before they sleep on these:
    // calls come in quick succession in a search.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    std::vector<std::thread> workers_;
};

}  // namespace quorvels::game::players
