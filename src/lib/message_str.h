// A fixed message of the program as a Python str, made the first time the
// message is raised and kept for the process, so that a failure raised again
// and again (a rejected step in a training loop) builds no new str each time.
// A once-filled slot: the first stored value wins, it is never cleared, and a
// failed filling leaves it empty for the next raise to try again.
#pragma once

#include "lib/python_api.h"

#include <string_view>

#include "lib/once_cell.h"

namespace quorvels::lib {

class MessageStrCell {
public:
    constexpr MessageStrCell() noexcept = default;
    MessageStrCell(const MessageStrCell&) = delete;
    MessageStrCell& operator=(const MessageStrCell&) = delete;

    // The str of `text`, which must be the same fixed text at every call on
    // this cell (borrowed, lives for the process), or null with an exception
    // set when it cannot be made. Runs no Python code.
    PyObject* get(std::string_view text) noexcept {
        if (PyObject* existing = cell_.get()) return existing;
        return fill(text);
    }

private:
    PyObject* fill(std::string_view text) noexcept;

    OnceCell cell_;
};

}  // namespace quorvels::lib
