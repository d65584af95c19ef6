// The text form of a Duration: "999ns", "12.345µs", "1.234567ms", "3723.00012s".
#pragma once

#include <cstddef>

#include "game/console/clock.h"
#include "game/console/fixed_text.h"

namespace quorvels::game {

// A formatted duration, held in place so that formatting never allocates. The
// longest text: 20 digits of uint64 seconds, ".", 9 fraction digits, "s".
using DurationText = FixedText<31>;

// The largest unit of s, ms, µs, ns that is not above the duration; the exact
// fraction of that unit with trailing zeros dropped, and no point when none is left.
DurationText format_duration(Duration duration) noexcept;

// The same text written to `out`, which has room for DurationText::kCapacity
// bytes; returns its size. For a line made where it is written.
std::size_t write_duration(Duration duration, char* out) noexcept;

}  // namespace quorvels::game
