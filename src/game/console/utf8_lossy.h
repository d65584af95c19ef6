// Repairs bytes into valid UTF-8, as a decoder that replaces errors would.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace quorvels::game {

// The bytes of U+FFFD REPLACEMENT CHARACTER.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Copies `input` into `output`, putting U+FFFD in place of each maximal
// ill-formed subsequence; returns the number of bytes written. `output` must
// hold at least 3 bytes per input byte.
std::size_t copy_utf8_lossy(std::string_view input, std::span<char> output) noexcept;

}  // namespace quorvels::game
