/*
 * Walks the input once, passing ASCII bytes and complete UTF-8 sequences through unchanged and
 * replacing the rest. classify gives the length and the allowed second byte for a lead, and
 * copy_utf8_lossy checks the bytes behind it against that. The output's size is not checked, so
 * providing enough room is the caller's duty.
 */
#include "game/console/utf8_lossy.h"

#include <cstdint>
#include <cstring>

namespace quorvels::game {
namespace {

struct LeadByte {
    int continuation_count;    // 0 means the byte cannot start a sequence
    std::uint8_t second_low;   // allowed range of the byte after the lead; excludes
    std::uint8_t second_high;  // overlong forms, surrogates and values above U+10FFFF
};

// ED has to be tested before the range E1 to EF, which contains it and would let surrogates
// through.
constexpr LeadByte classify(std::uint8_t lead) noexcept {
    if (lead >= 0xC2 && lead <= 0xDF) return {1, 0x80, 0xBF};
    if (lead == 0xE0) return {2, 0xA0, 0xBF};
    if (lead == 0xED) return {2, 0x80, 0x9F};
    if (lead >= 0xE1 && lead <= 0xEF) return {2, 0x80, 0xBF};
    if (lead == 0xF0) return {3, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3) return {3, 0x80, 0xBF};
    if (lead == 0xF4) return {3, 0x80, 0x8F};
    return {0, 0, 0};
}

}  // namespace

std::size_t copy_utf8_lossy(std::string_view input, std::span<char> output) noexcept {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(input.data());
    const std::size_t size = input.size();
    char* out = output.data();
    std::size_t at = 0;
    while (at < size) {
        const std::uint8_t lead = bytes[at];
        if (lead < 0x80) {
            *out++ = static_cast<char>(lead);
            ++at;
            continue;
        }
        const LeadByte kind = classify(lead);
        std::size_t end = at + 1;
        bool complete = kind.continuation_count > 0;
        std::uint8_t low = kind.second_low;
        std::uint8_t high = kind.second_high;
        for (int i = 0; complete && i < kind.continuation_count; ++i) {
            // A byte that does not fit is not consumed but examined again as a lead: E2 82 41
            // gives one U+FFFD and then 'A', while E0 80 gives two, because 80 is below A0.
            if (end >= size || bytes[end] < low || bytes[end] > high) {
                complete = false;
                break;
            }
            ++end;
            low = 0x80;
            high = 0xBF;
        }
        if (complete) {
            std::memcpy(out, bytes + at, end - at);
            out += end - at;
        } else {
            // The lead and the continuation bytes that fitted are one error.
            std::memcpy(out, kReplacementCharacter.data(), kReplacementCharacter.size());
            out += kReplacementCharacter.size();
        }
        at = end;
    }
    return static_cast<std::size_t>(out - output.data());
}

}  // namespace quorvels::game
