#include "game/console/clock.h"

#include <cerrno>
#include <ctime>

#include "game/console/os_error.h"
#include "game/console/panic.h"

namespace quorvels::game {

namespace {

// Out of line, so that the message it builds costs the reading itself nothing.
[[noreturn, gnu::cold, gnu::noinline]] void clock_failed(int error) {
    panic("failed reading the monotonic clock: " + os_error_message(error));
}

}  // namespace

ClockReading read_clock() {
    timespec now{};
    if (::clock_gettime(CLOCK_MONOTONIC, &now) != 0) [[unlikely]]
        clock_failed(errno);
    return {static_cast<std::int64_t>(now.tv_sec), static_cast<std::uint32_t>(now.tv_nsec)};
}

Duration elapsed_between(ClockReading start, ClockReading now) noexcept {
    bool earlier = now.seconds < start.seconds || (now.seconds == start.seconds && now.nanoseconds < start.nanoseconds);
    if (earlier) return {0, 0};
    // Unsigned arithmetic: the true difference of two int64 values that are in
    // order always fits in uint64, even where the signed subtraction would overflow.
    std::uint64_t seconds = static_cast<std::uint64_t>(now.seconds) - static_cast<std::uint64_t>(start.seconds);
    std::uint32_t nanoseconds = 0;
    if (now.nanoseconds >= start.nanoseconds) {
        nanoseconds = now.nanoseconds - start.nanoseconds;
    } else {
        seconds -= 1;
        nanoseconds = now.nanoseconds + kNanosPerSecond - start.nanoseconds;
    }
    return {seconds, nanoseconds};
}

Duration elapsed_since(ClockReading start) { return elapsed_between(start, read_clock()); }

}  // namespace quorvels::game
