// The decimal digits of an unsigned integer, written in place: for the texts
// that must be made without allocating.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvels::game {

// The most digits of a uint64.
inline constexpr std::size_t kMaxDecimalDigits = 20;

// Writes the digits of `value`, most significant first, at `out`, which has
// room for kMaxDecimalDigits; returns the end of what it wrote.
inline char* write_decimal(char* out, std::uint64_t value) noexcept {
    char digits[kMaxDecimalDigits];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) *out++ = digits[--count];
    return out;
}

}  // namespace quorvels::game
