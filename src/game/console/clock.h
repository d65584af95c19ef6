// Readings of the monotonic clock and the time between two of them.
#pragma once

#include <cstdint>

namespace quorvels::game {

// One reading of CLOCK_MONOTONIC; nanoseconds lie in 0 to 999,999,999.
struct ClockReading {
    std::int64_t seconds;
    std::uint32_t nanoseconds;
};

// A length of time; nanoseconds lie in 0 to 999,999,999.
struct Duration {
    std::uint64_t seconds;
    std::uint32_t nanoseconds;
};

inline constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

// Reads CLOCK_MONOTONIC now; panics if the clock cannot be read.
ClockReading read_clock();

// The time from `start` to `now`, borrowing a second for the nanoseconds;
// zero when `now` is earlier than `start`.
Duration elapsed_between(ClockReading start, ClockReading now) noexcept;

// The time from `start` to a new reading of the clock; panics like read_clock.
Duration elapsed_since(ClockReading start);

}  // namespace quorvels::game
