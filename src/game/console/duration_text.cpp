#include "game/console/duration_text.h"

#include <cstring>

#include "game/console/decimal_digits.h"

namespace quorvels::game {
namespace {

// The micro sign U+00B5, not the Greek small letter mu.
constexpr char kMicroseconds[] = "\xC2\xB5s";

// Quotients by the constant divisors below a second as a multiplication and
// a shift, exact for every uint32. Written out because the compiler, wanting
// quotient and remainder of the same division, chose the hardware divide,
// which costs tens of cycles.
constexpr std::uint32_t div10(std::uint32_t x) noexcept {
    return static_cast<std::uint32_t>((std::uint64_t{x} * 0xCCCC'CCCDu) >> 35);
}
constexpr std::uint32_t div100(std::uint32_t x) noexcept {
    return static_cast<std::uint32_t>((std::uint64_t{x} * 0x51EB'851Fu) >> 37);
}
constexpr std::uint32_t div1000(std::uint32_t x) noexcept {
    return static_cast<std::uint32_t>((std::uint64_t{x} * 0x1062'4DD3u) >> 38);
}
constexpr std::uint32_t div1000000(std::uint32_t x) noexcept {
    return static_cast<std::uint32_t>((std::uint64_t{x} * 0x431B'DE83u) >> 50);
}

// Spot checks at the edges; every uint32 was checked when these were written.
static_assert(div10(0xFFFF'FFFFu) == 0xFFFF'FFFFu / 10 && div10(9u) == 0 && div10(10u) == 1);
static_assert(div100(0xFFFF'FFFFu) == 0xFFFF'FFFFu / 100 && div100(99u) == 0 && div100(100u) == 1);
static_assert(div1000(0xFFFF'FFFFu) == 0xFFFF'FFFFu / 1000 && div1000(999'999u) == 999);
static_assert(div1000000(0xFFFF'FFFFu) == 0xFFFF'FFFFu / 1'000'000 && div1000000(999'999'999u) == 999);

// Each unit is its own instantiation, so that the number of fraction digits
// and the suffix size are constants: the digit loop unrolls and the suffix is
// one fixed-size copy. Returns the number of bytes written to `text`.
template <int FractionDigits, std::size_t SuffixSize>
std::uint8_t compose(char* text, std::uint64_t integer, std::uint32_t remainder,
                     const char (&suffix)[SuffixSize]) noexcept {
    char* out = text;

    if constexpr (FractionDigits < 9) {
        // Below a second the integer part is under 1000: up to three digits,
        // in 32-bit arithmetic.
        const auto small = static_cast<std::uint32_t>(integer);
        const std::uint32_t tens = div10(small);
        if (small >= 100) *out++ = static_cast<char>('0' + div100(small));
        if (small >= 10) *out++ = static_cast<char>('0' + tens - 10 * div10(tens));
        *out++ = static_cast<char>('0' + small - 10 * tens);
    } else {
        out = write_decimal(out, integer);
    }

    if (remainder != 0) {
        // Every fraction digit in place, most significant first; then the
        // trailing zeros go. The remainder is not zero, so a digit stays.
        *out++ = '.';
        for (int i = FractionDigits - 1; i >= 0; --i) {
            const std::uint32_t rest = div10(remainder);
            out[i] = static_cast<char>('0' + (remainder - 10 * rest));
            remainder = rest;
        }
        out += FractionDigits;
        while (out[-1] == '0') --out;
    }

    std::memcpy(out, suffix, SuffixSize - 1);
    out += SuffixSize - 1;
    return static_cast<std::uint8_t>(out - text);
}

}  // namespace

std::size_t write_duration(Duration d, char* out) noexcept {
    const std::uint32_t ns = d.nanoseconds;
    if (d.seconds > 0) return compose<9>(out, d.seconds, ns, "s");
    if (ns >= 1'000'000) {
        const std::uint32_t ms = div1000000(ns);
        return compose<6>(out, ms, ns - ms * 1'000'000, "ms");
    }
    if (ns >= 1'000) {
        const std::uint32_t us = div1000(ns);
        return compose<3>(out, us, ns - us * 1'000, kMicroseconds);
    }
    return compose<0>(out, ns, 0, "ns");
}

DurationText format_duration(Duration d) noexcept {
    DurationText text;
    text.set_size(write_duration(d, text.storage().data()));
    return text;
}

}  // namespace quorvels::game
