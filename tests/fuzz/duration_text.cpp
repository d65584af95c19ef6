// format_duration on any Duration: the text has the documented form and reads
// back as the same duration.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "check.h"
#include "game/console/duration_text.h"

namespace {

using quorvels::game::Duration;

struct Unit {
    std::string_view suffix;
    int fraction_digits;
    std::uint64_t nanoseconds_per_unit;
};

constexpr Unit kUnits[] = {
    {"s", 9, 1'000'000'000},
    {"ms", 6, 1'000'000},
    {"\xC2\xB5s", 3, 1'000},
    {"ns", 0, 1},
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The duration that `text` stands for, or nullopt if it is not of the form
// integer [ "." fraction ] unit.
std::optional<Duration> parse(std::string_view text) {
    const Unit* unit = nullptr;
    for (const Unit& candidate : kUnits) {
        if (text.ends_with(candidate.suffix) && (unit == nullptr || candidate.suffix.size() > unit->suffix.size())) {
            unit = &candidate;
        }
    }
    if (unit == nullptr) return std::nullopt;
    std::string_view number = text.substr(0, text.size() - unit->suffix.size());
    std::string_view integer = number.substr(0, number.find('.'));
    std::string_view fraction;
    if (integer.size() < number.size()) {
        fraction = number.substr(integer.size() + 1);
        // A point is written only before digits that are left after dropping trailing zeros.
        if (fraction.empty() || fraction.back() == '0') return std::nullopt;
        if (fraction.size() > static_cast<std::size_t>(unit->fraction_digits)) return std::nullopt;
    }
    if (integer.empty() || (integer.size() > 1 && integer.front() == '0')) return std::nullopt;

    std::uint64_t whole = 0;
    for (char c : integer) {
        if (!is_digit(c)) return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (whole > (UINT64_MAX - digit) / 10) return std::nullopt;
        whole = whole * 10 + digit;
    }
    std::uint64_t part = 0;
    for (int i = 0; i < unit->fraction_digits; ++i) {
        const std::size_t at = static_cast<std::size_t>(i);
        if (at < fraction.size() && !is_digit(fraction[at])) return std::nullopt;
        part = part * 10 + (at < fraction.size() ? static_cast<std::uint64_t>(fraction[at] - '0') : 0);
    }

    if (unit->suffix == "s") {
        if (whole == 0) return std::nullopt;  // below a second the unit is smaller
        return Duration{whole, static_cast<std::uint32_t>(part)};
    }
    // Below a second: the integer part lies in 1..999 of its unit, except "0ns".
    if (whole >= 1000 || (whole == 0 && unit->suffix != "ns")) return std::nullopt;
    return Duration{0, static_cast<std::uint32_t>(whole * unit->nanoseconds_per_unit + part)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const Duration duration{input.ConsumeIntegral<std::uint64_t>(),
                            input.ConsumeIntegralInRange<std::uint32_t>(0, 999'999'999)};
    const quorvels::game::DurationText formatted = quorvels::game::format_duration(duration);
    const std::string_view text = formatted.view();
    FUZZ_CHECK(text.size() <= quorvels::game::DurationText::kCapacity);
    const std::optional<Duration> parsed = parse(text);
    FUZZ_CHECK(parsed.has_value());
    FUZZ_CHECK(parsed->seconds == duration.seconds && parsed->nanoseconds == duration.nanoseconds);
    return 0;
}
