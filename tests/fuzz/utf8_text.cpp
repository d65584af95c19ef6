// The UTF-8 repair and the system's error descriptions: the result is always
// valid UTF-8, within its bound, and valid input comes through unchanged.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "game/console/os_error.h"
#include "game/console/utf8_lossy.h"

namespace {

namespace game = quorvels::game;

// Well-formed UTF-8 by the table of well-formed byte sequences.
bool is_valid_utf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::uint8_t b = bytes[i];
        std::size_t length = 0;
        // These bounds apply to the second byte only. E0 and F0 raise low to shut out overlong
        // forms, ED lowers high to shut out surrogates, and F4 lowers it to stop at U+10FFFF.
        std::uint8_t low = 0x80, high = 0xBF;
        // Lead bytes 80 to C1 and F5 to FF match no branch and fail.
        if (b <= 0x7F)
            length = 1;
        else if (b >= 0xC2 && b <= 0xDF)
            length = 2;
        else if (b == 0xE0)
            length = 3, low = 0xA0;
        else if (b == 0xED)
            length = 3, high = 0x9F;
        else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF)
            length = 3;
        else if (b == 0xF0)
            length = 4, low = 0x90;
        else if (b >= 0xF1 && b <= 0xF3)
            length = 4;
        else if (b == 0xF4)
            length = 4, high = 0x8F;
        else
            return false;
        // Must come before the loop, which reads up to bytes[i + length - 1]. E2 82 alone fails
        // here, since 0 + 3 > 2.
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const std::uint8_t c = bytes[i + k];
            // ED A0 80 fails at k = 1 because A0 is above 9F.
            if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return false;
        }
        i += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const int code = input.ConsumeIntegral<int>();
    const game::OsErrorText described = game::describe_os_error(code);
    const std::string_view description = described.view();
    FUZZ_CHECK(!description.empty() && description.size() <= game::OsErrorText::kCapacity);
    FUZZ_CHECK(is_valid_utf8(description));
    const std::string message = game::os_error_message(code);
    FUZZ_CHECK(message == std::string(description) + " (os error " + std::to_string(code) + ")");

    const std::string raw = input.ConsumeRemainingBytesAsString();
    // Three bytes per input byte leaves room for a U+FFFD in place of each one, so 2 raw bytes get
    // 6.
    std::string repaired(3 * raw.size(), '\0');
    // Cuts the unused NULs off the end. They are valid UTF-8, so only the comparison with raw
    // would notice them.
    repaired.resize(game::copy_utf8_lossy(raw, repaired));
    FUZZ_CHECK(is_valid_utf8(repaired));
    if (is_valid_utf8(raw)) FUZZ_CHECK(repaired == raw);
    return 0;
}
