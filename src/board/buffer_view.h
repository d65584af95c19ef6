// An owned buffer view: held for the whole call that reads or writes it, so
// that its exporter can neither free nor resize the memory meanwhile, and
// released (with the interpreter lock held) when the handle goes.
//
// Its layout is read as the exporter describes it, with the gaps that the
// buffer protocol allows filled in as CPython's memoryview fills them: NULL
// strides are C-contiguous strides of the shape and item size (ctypes gives
// NULL strides even when strides were asked for), a NULL shape on a view of
// one or more dimensions is one dimension of len / itemsize, and a NULL
// format is "B". Nothing reads the raw shape or strides of a view but this
// class.
#pragma once

#include "python/python_api.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace quorvels::board {

// The bytes [begin, end) of a piece of memory; empty when begin == end.
struct ByteRange {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;

    static ByteRange of(const void* data, std::size_t size) noexcept {
        const auto begin = reinterpret_cast<std::uintptr_t>(data);
        return {begin, begin + size};
    }
    bool overlaps(ByteRange other) const noexcept { return begin < other.end && other.begin < end; }
};

class BufferView {
public:
    BufferView() noexcept = default;
    BufferView(const BufferView&) = delete;
    BufferView& operator=(const BufferView&) = delete;
    ~BufferView() { reset(); }

    // Requests a view of `exporter` with `flags` (never PyBUF_INDIRECT);
    // false with an exception set when the exporter refuses or hands out a
    // view that no reader can take (more than 64 dimensions, suboffsets, an
    // item size below 1). May run Python code (a __buffer__ method).
    bool acquire(PyObject* exporter, int flags) noexcept;

    void reset() noexcept {
        if (held_) PyBuffer_Release(&view_);
        held_ = false;
    }

    bool held() const noexcept { return held_; }
    PyObject* exporter() const noexcept { return view_.obj; }
    void* data() const noexcept { return view_.buf; }
    bool readonly() const noexcept { return view_.readonly != 0; }
    Py_ssize_t itemsize() const noexcept { return view_.itemsize; }
    const char* format() const noexcept { return view_.format == nullptr ? "B" : view_.format; }

    int ndim() const noexcept { return view_.ndim == 0 ? 0 : view_.shape == nullptr ? 1 : view_.ndim; }
    Py_ssize_t shape(int axis) const noexcept {
        return view_.shape == nullptr ? view_.len / view_.itemsize : view_.shape[axis];
    }
    // Bytes from one item to the next along `axis`.
    Py_ssize_t stride(int axis) const noexcept {
        return view_.strides != nullptr && view_.shape != nullptr ? view_.strides[axis] : contiguous_stride(axis);
    }

    // Items in all: the product of the shape, 1 for a 0-D view.
    Py_ssize_t item_count() const noexcept;
    bool c_contiguous() const noexcept;
    // Every byte that an item of the view occupies, and those between them.
    ByteRange bytes() const noexcept;

private:
    Py_ssize_t contiguous_stride(int axis) const noexcept;

    Py_buffer view_{};
    bool held_ = false;
};

// Memory of the module's own for one call, freed when the handle goes.
class ScratchBytes {
public:
    ScratchBytes() noexcept = default;
    ScratchBytes(const ScratchBytes&) = delete;
    ScratchBytes& operator=(const ScratchBytes&) = delete;
    ~ScratchBytes() {
        if (data_ != nullptr) PyMem_Free(data_);
    }

    // `size` bytes, replacing any held before; false with MemoryError set.
    // Needs the interpreter lock, as the destructor does.
    bool allocate(std::size_t size) noexcept;
    unsigned char* data() const noexcept { return data_; }

private:
    unsigned char* data_ = nullptr;
};

// Copies the items of `view`, in C order, into `to`: item_count() * itemsize() bytes.
void gather_items(const BufferView& view, unsigned char* to) noexcept;
// Copies items in C order from `from` into the items of `view`.
void scatter_items(const unsigned char* from, const BufferView& view) noexcept;

}  // namespace quorvels::board
