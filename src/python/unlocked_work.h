// Work on plain memory that runs without the interpreter lock when it is
// long enough to be worth giving the lock up, so that Python threads can run
// other work meanwhile.
#pragma once

#include "python/python_api.h"

#include "python/process_state.h"

namespace quorvels::python {

// Below this many items (boards, games) the work is too short to be worth
// giving up the lock.
inline constexpr Py_ssize_t kReleaseThreshold = 4096;

// Runs `work`, without the interpreter lock from kReleaseThreshold items on.
// The work must touch no Python object and must not throw.
template <class Work>
void run_unlocked(Py_ssize_t items, Work&& work) noexcept {
    static_assert(noexcept(work()), "the work runs without the lock: it must not throw");
    if (items < kReleaseThreshold) {
        work();
        return;
    }
    ++process_state::lock_releases;
    Py_BEGIN_ALLOW_THREADS
    work();
    Py_END_ALLOW_THREADS
}

}  // namespace quorvels::python
