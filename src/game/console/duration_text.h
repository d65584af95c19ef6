// The text form of a Duration: "999ns", "12.345µs", "1.234567ms", "3723.00012s".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "game/console/clock.h"

namespace quorvels::game {

// A formatted duration held in place, so that formatting never allocates.
class DurationText {
public:
    // The longest text: 20 digits of uint64 seconds, ".", 9 fraction digits, "s".
    static constexpr std::size_t kCapacity = 31;

    std::string_view view() const noexcept { return {chars_, size_}; }

private:
    friend DurationText format_duration(Duration duration) noexcept;
    char chars_[kCapacity];
    std::uint8_t size_ = 0;
};

// The largest unit of s, ms, µs, ns that is not above the duration; the exact
// fraction of that unit with trailing zeros dropped, and no point when none is left.
DurationText format_duration(Duration duration) noexcept;

}  // namespace quorvels::game
