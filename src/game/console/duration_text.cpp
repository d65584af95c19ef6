#include "game/console/duration_text.h"

#include <cstring>

#include "game/console/decimal_digits.h"

namespace quorvels::game {
namespace {

// The micro sign U+00B5, not the Greek small letter mu.
constexpr char kMicroseconds[] = "\xC2\xB5s";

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
        if (small >= 100) *out++ = static_cast<char>('0' + small / 100);
        if (small >= 10) *out++ = static_cast<char>('0' + small / 10 % 10);
        *out++ = static_cast<char>('0' + small % 10);
    } else {
        out = write_decimal(out, integer);
    }

    if (remainder != 0) {
        // Every fraction digit in place, most significant first; then the
        // trailing zeros go. The remainder is not zero, so a digit stays.
        *out++ = '.';
        for (int i = FractionDigits - 1; i >= 0; --i) {
            out[i] = static_cast<char>('0' + remainder % 10);
            remainder /= 10;
        }
        out += FractionDigits;
        while (out[-1] == '0') --out;
    }

    std::memcpy(out, suffix, SuffixSize - 1);
    out += SuffixSize - 1;
    return static_cast<std::uint8_t>(out - text);
}

}  // namespace

DurationText format_duration(Duration d) noexcept {
    DurationText text;
    char* out = text.storage().data();
    const std::uint32_t ns = d.nanoseconds;
    if (d.seconds > 0) {
        text.set_size(compose<9>(out, d.seconds, ns, "s"));
    } else if (ns >= 1'000'000) {
        text.set_size(compose<6>(out, ns / 1'000'000, ns % 1'000'000, "ms"));
    } else if (ns >= 1'000) {
        text.set_size(compose<3>(out, ns / 1'000, ns % 1'000, kMicroseconds));
    } else {
        text.set_size(compose<0>(out, ns, 0, "ns"));
    }
    return text;
}

}  // namespace quorvels::game
