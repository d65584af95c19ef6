/*
 * Turns a duration into short text such as "1.5ms": choose_unit picks the largest unit whose whole
 * part is not zero (ns for zero) and splits the value, and format_duration writes whole part,
 * fraction and suffix into the result's own array.
 */
#include "game/duration_text.h"

#include <cstring>

namespace quorvels::game {
namespace {

struct Unit {
    std::uint64_t integer;
    std::uint32_t remainder;
    int fraction_digits;
    std::string_view suffix;
};

// The micro sign U+00B5, not the Greek small letter mu.
constexpr std::string_view kMicroseconds = "\xC2\xB5s";

constexpr Unit choose_unit(Duration d) noexcept {
    if (d.seconds > 0) return {d.seconds, d.nanoseconds, 9, "s"};
    std::uint32_t ns = d.nanoseconds;
    if (ns >= 1'000'000) return {ns / 1'000'000, ns % 1'000'000, 6, "ms"};
    if (ns >= 1'000) return {ns / 1'000, ns % 1'000, 3, kMicroseconds};
    return {ns, 0, 0, "ns"};
}

}  // namespace

DurationText format_duration(Duration duration) noexcept {
    const Unit unit = choose_unit(duration);
    DurationText text;
    char* out = text.chars_;

    // The largest 64-bit value has 20 digits. They come out lowest first and are copied in
    // reverse; the do-while lets zero give "0".
    char digits[20];
    int count = 0;
    std::uint64_t integer = unit.integer;
    do {
        digits[count++] = static_cast<char>('0' + integer % 10);
        integer /= 10;
    } while (integer != 0);
    while (count > 0) *out++ = digits[--count];

    if (unit.remainder != 0) {
        char fraction[9];
        std::uint32_t remainder = unit.remainder;
        // Filling from the right keeps leading zeros: 1'050'000 ns leaves a remainder of 50'000 in
        // 6 digits, so "050000", which is cut to "05" and gives "1.05ms".
        for (int i = unit.fraction_digits - 1; i >= 0; --i) {
            fraction[i] = static_cast<char>('0' + remainder % 10);
            remainder /= 10;
        }
        int kept = unit.fraction_digits;
        while (fraction[kept - 1] == '0') --kept;  // the remainder is not zero, so a digit stays
        *out++ = '.';
        std::memcpy(out, fraction, static_cast<std::size_t>(kept));
        out += kept;
    }

    std::memcpy(out, unit.suffix.data(), unit.suffix.size());
    out += unit.suffix.size();
    text.size_ = static_cast<std::uint8_t>(out - text.chars_);
    return text;
}

}  // namespace quorvels::game
