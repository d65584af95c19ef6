// A process-wide interned str made from constant text: a once-filled slot,
// filled on first use, never cleared. A failed filling leaves it empty and the
// next use tries again.
#pragma once

#include "lib/python_api.h"

#include <string_view>

#include "lib/once_cell.h"

namespace quorvels::lib {

class InternedName {
public:
    // `text` must live for the process (a string literal).
    constexpr explicit InternedName(std::string_view text) noexcept : text_(text) {}

    InternedName(const InternedName&) = delete;
    InternedName& operator=(const InternedName&) = delete;

    std::string_view text() const noexcept { return text_; }

    // The interned string (borrowed, lives for the process), or null with an
    // exception set when it cannot be made. Runs no Python code.
    PyObject* get() const noexcept {
        if (PyObject* existing = cell_.get()) return existing;
        return fill();
    }

private:
    PyObject* fill() const noexcept;

    std::string_view text_;
    mutable OnceCell cell_;
};

}  // namespace quorvels::lib
