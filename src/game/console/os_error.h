// The system's descriptions of error numbers, for panic messages.
#pragma once

#include <cstddef>
#include <string>

#include "game/console/fixed_text.h"

namespace quorvels::game {

// Room for the system's description of an error number, terminator aside.
inline constexpr std::size_t kOsErrorSystemBytes = 127;

// A description held in place: each byte from the system possibly widened to
// a 3-byte U+FFFD.
using OsErrorText = FixedText<3 * kOsErrorSystemBytes>;

// The XSI strerror_r description of `code` as valid UTF-8 ("Broken pipe").
OsErrorText describe_os_error(int code) noexcept;

// The description followed by " (os error <code>)".
std::string os_error_message(int code);

}  // namespace quorvels::game
