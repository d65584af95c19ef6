#include "game/console/os_error.h"

#include <span>

#include "game/console/utf8_lossy.h"

// g++ always defines _GNU_SOURCE, which turns strerror_r into the GNU variant
// that may return a static string instead of filling the buffer. glibc exports
// the XSI variant under this name.
extern "C" int __xpg_strerror_r(int code, char* buffer, std::size_t size) noexcept;

namespace quorvels::game {

OsErrorText describe_os_error(int code) noexcept {
    char system_text[kOsErrorSystemBytes + 1] = {};
    // An unknown number fails with EINVAL but still leaves "Unknown error N";
    // a truncated text is still terminated. Either way the buffer is the text.
    (void)__xpg_strerror_r(code, system_text, sizeof system_text);
    system_text[sizeof system_text - 1] = '\0';
    std::string_view raw(system_text);

    OsErrorText text;
    text.set_size(copy_utf8_lossy(raw, text.storage()));
    return text;
}

std::string os_error_message(int code) {
    std::string message(describe_os_error(code).view());
    message += " (os error ";
    message += std::to_string(code);
    message += ')';
    return message;
}

}  // namespace quorvels::game
