/*
 * Takes buffer views from Python objects, works out their layout and the memory they span, and
 * copies their items to and from packed memory. acquire() has to succeed before the rest is used,
 * because the size and stride arithmetic relies on the rank and item size it has checked.
 * gather_items() and scatter_items() are inverses: both copy a C-contiguous view as one block and
 * otherwise walk it through each_item(), moving the packed pointer on by one item per visit.
 * bytes() gives the span that overlap checks compare.
 */
#include "board/buffer_view.h"

#include <cstring>
#include <limits>

namespace quorvels::board {
namespace {

// Sizes and offsets as unsigned words, so that the arithmetic of a
// nonsensical layout wraps instead of overflowing.
using Word = std::uintptr_t;

Word word(Py_ssize_t value) noexcept { return static_cast<Word>(value); }

// Item `index` along each axis from `axis` on, in C order, each copied by `copy`.
template <class Copy>
void each_item(const BufferView& view, int axis, unsigned char* at, Copy& copy) noexcept {
    const Py_ssize_t stride = view.stride(axis);
    const Py_ssize_t size = view.shape(axis);
    for (Py_ssize_t i = 0; i < size; ++i, at += stride) {
        // The last axis holds the items themselves; earlier axes recurse with `at` as the start of
        // their sub-array. An axis of size 0 ends the walk there without a copy.
        if (axis + 1 == view.ndim()) {
            copy(at);
        } else {
            each_item(view, axis + 1, at, copy);
        }
    }
}

template <class Copy>
void each_item(const BufferView& view, Copy copy) noexcept {
    auto* first = static_cast<unsigned char*>(view.data());
    if (view.ndim() == 0) {
        copy(first);
    } else {
        each_item(view, 0, first, copy);
    }
}

}  // namespace

bool BufferView::acquire(PyObject* exporter, int flags) noexcept {
    held_ = PyObject_GetBuffer(exporter, &view_, flags) == 0;
    if (!held_) return false;
    const char* fault = nullptr;
    if (view_.ndim < 0 || view_.ndim > PyBUF_MAX_NDIM) {
        fault = "the exporter gave a view of more than 64 dimensions";
    } else if (view_.suboffsets != nullptr) {
        fault = "the exporter gave an indirect view (suboffsets), which was not asked for";
    } else if (view_.itemsize < 1) {
        fault = "the exporter gave a view whose item size is below 1";
    }
    if (fault == nullptr) return true;
    // Released before the exception is set, since releasing can run the exporter's own code, which
    // should not run with an error pending.
    reset();
    PyErr_SetString(PyExc_BufferError, fault);
    return false;
}

Py_ssize_t BufferView::contiguous_stride(int axis) const noexcept {
    Word stride = word(view_.itemsize);
    // For shape (4, 8, 8) and 4-byte items, axis 2 gets 4, axis 1 gets 32 and axis 0 gets 256.
    for (int later = axis + 1; later < ndim(); ++later) stride *= word(shape(later));
    return static_cast<Py_ssize_t>(stride);
}

Py_ssize_t BufferView::item_count() const noexcept {
    Word count = 1;
    for (int axis = 0; axis < ndim(); ++axis) count *= word(shape(axis));
    return static_cast<Py_ssize_t>(count);
}

bool BufferView::c_contiguous() const noexcept {
    Py_ssize_t expected = view_.itemsize;
    for (int axis = ndim() - 1; axis >= 0; --axis) {
        const Py_ssize_t size = shape(axis);
        if (size == 0) return true;
        // The stride of an axis of size 1 is never stepped over, so its value is ignored.
        if (size > 1 && stride(axis) != expected) return false;
        expected = static_cast<Py_ssize_t>(word(expected) * word(size));
    }
    return true;
}

ByteRange BufferView::bytes() const noexcept {
    const auto first = reinterpret_cast<Word>(view_.buf);
    // Offsets of the lowest and the highest item from the first one.
    Word below = 0;
    Word above = 0;
    bool wraps = false;
    const int axes = ndim();
    for (int axis = 0; axis < axes; ++axis) {
        const Word size = word(shape(axis));
        if (size == 0 || size > word(PY_SSIZE_T_MAX)) return {first, first};
        const Py_ssize_t between = stride(axis);
        Word span = 0;
        // The stride is negated as a Word, because the most negative Py_ssize_t has no positive
        // counterpart. With 5 items of 8 bytes at stride -8 and buf at 1000, span is 32 and goes
        // to `below`, so the range is [968, 1008).
        wraps |= __builtin_mul_overflow(between < 0 ? Word{0} - word(between) : word(between), size - 1, &span);
        Word& side = between < 0 ? below : above;
        wraps |= __builtin_add_overflow(side, span, &side);
    }
    Word begin = 0;
    Word end = 0;
    wraps |= __builtin_sub_overflow(first, below, &begin);
    wraps |= __builtin_add_overflow(first, above, &end);
    wraps |= __builtin_add_overflow(end, word(view_.itemsize), &end);
    // A layout beyond the address space: take it to hold every byte.
    if (wraps) return {0, std::numeric_limits<Word>::max()};
    return {begin, end};
}

bool ScratchBytes::allocate(std::size_t size) noexcept {
    if (data_ != nullptr) PyMem_Free(data_);
    // Asking for at least one byte leaves null to mean failure alone. The old block is already
    // gone by then, so a failure leaves the handle empty.
    data_ = static_cast<unsigned char*>(PyMem_Malloc(size == 0 ? 1 : size));
    if (data_ == nullptr) PyErr_NoMemory();
    return data_ != nullptr;
}

void gather_items(const BufferView& view, unsigned char* to) noexcept {
    const auto size = static_cast<std::size_t>(view.itemsize());
    if (view.c_contiguous()) {
        std::memcpy(to, view.data(), static_cast<std::size_t>(view.item_count()) * size);
        return;
    }
    // `to` is captured by reference, so it keeps advancing through the nested calls.
    each_item(view, [&to, size](unsigned char* item) noexcept {
        std::memcpy(to, item, size);
        to += size;
    });
}

void scatter_items(const unsigned char* from, const BufferView& view) noexcept {
    const auto size = static_cast<std::size_t>(view.itemsize());
    if (view.c_contiguous()) {
        std::memcpy(view.data(), from, static_cast<std::size_t>(view.item_count()) * size);
        return;
    }
    each_item(view, [&from, size](unsigned char* item) noexcept {
        std::memcpy(item, from, size);
        from += size;
    });
}

}  // namespace quorvels::board
