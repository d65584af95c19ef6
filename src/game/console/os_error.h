// The system's descriptions of error numbers, for panic messages.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvels::game {

// A description held in place: up to 127 bytes from the system, each byte
// possibly widened to a 3-byte U+FFFD.
class OsErrorText {
public:
    static constexpr std::size_t kSystemBufferSize = 128;
    static constexpr std::size_t kCapacity = 3 * (kSystemBufferSize - 1);

    std::string_view view() const noexcept { return {chars_, size_}; }

private:
    friend OsErrorText describe_os_error(int code) noexcept;
    char chars_[kCapacity];
    std::size_t size_ = 0;
};

// The XSI strerror_r description of `code` as valid UTF-8 ("Broken pipe").
OsErrorText describe_os_error(int code) noexcept;

// The description followed by " (os error <code>)".
std::string os_error_message(int code);

}  // namespace quorvels::game
