// A once-filled, process-wide slot holding one strong reference: filled on
// first successful use, the first stored value winning, never cleared (not
// even at interpreter shutdown). A failed filling leaves it empty, so the next
// use tries again.
#pragma once

#include "lib/python_api.h"

#include <atomic>

namespace quorvels::lib {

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

}  // namespace quorvels::lib
