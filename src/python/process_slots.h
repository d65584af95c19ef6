// Process-wide, once-filled slots: each holds one strong reference, filled on
// first successful use, the first stored value winning, never cleared (not
// even at interpreter shutdown). A failed filling leaves a slot empty, so the
// next use tries again.
#pragma once

#include "python/python_api.h"

#include <atomic>
#include <string_view>

namespace quorvels::python {

class OnceCell {
public:
    constexpr OnceCell() noexcept = default;
    OnceCell(const OnceCell&) = delete;
    OnceCell& operator=(const OnceCell&) = delete;

    // The object held (borrowed, lives for the process), or null while empty.
    PyObject* get() const noexcept { return cell_.load(std::memory_order_acquire); }

    // Stores `created` (a new reference, stolen) unless the cell was filled in
    // the meantime, in which case `created` is released. Returns what the cell
    // holds (borrowed).
    PyObject* fill(PyObject* created) noexcept {
        PyObject* expected = nullptr;
        if (cell_.compare_exchange_strong(expected, created, std::memory_order_acq_rel)) return created;
        Py_DECREF(created);
        return expected;
    }

private:
    std::atomic<PyObject*> cell_{nullptr};
};

// An interned str made from constant text, on first use.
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

// A fixed message of the program as a Python str, made the first time the
// message is raised and kept for the process, so that a failure raised again
// and again (a rejected step in a training loop) builds no new str each time.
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

}  // namespace quorvels::python
