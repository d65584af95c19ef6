// An owned buffer view: held for the whole call that reads or writes it, so
// that its exporter can neither free nor resize the memory meanwhile, and
// released (with the interpreter lock held) when the handle goes.
#pragma once

#include "python/python_api.h"

#include <utility>

namespace quorvels::board {

class BufferView {
public:
    BufferView() noexcept = default;
    BufferView(const BufferView&) = delete;
    BufferView& operator=(const BufferView&) = delete;
    ~BufferView() { reset(); }

    // Requests a view of `exporter` with `flags`; false with an exception set
    // when the exporter refuses. May run Python code (a __buffer__ method).
    bool acquire(PyObject* exporter, int flags) noexcept {
        held_ = PyObject_GetBuffer(exporter, &view_, flags) == 0;
        return held_;
    }

    void reset() noexcept {
        if (held_) PyBuffer_Release(&view_);
        held_ = false;
    }

    bool held() const noexcept { return held_; }
    const Py_buffer& view() const noexcept { return view_; }

private:
    Py_buffer view_{};
    bool held_ = false;
};

}  // namespace quorvels::board
