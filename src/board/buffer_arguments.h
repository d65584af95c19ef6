// The arguments of the batched methods: one value for every board or a 1-D
// buffer of one value per board, in any standard integer format and with any
// strides, and the `out` buffers. Every check is made, and every view taken,
// before the caller goes on to touch a board; the views stay held until the
// argument goes.
//
// A call behaves as if it read every input (the cells included) before it
// wrote any output: an input column that the call's own writes reach is
// copied first (IntegerArgument::keep_apart), and an `out` that shares memory
// with an input takes the results through a buffer of the module's own
// (ResultTarget). Both allocate only then.
#pragma once

#include "python/python_api.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "board/boards_object.h"
#include "board/buffer_view.h"
#include "game/batch/integer_column.h"
#include "game/batch/observations.h"

namespace quorvels::board {

// Where an argument belongs, for messages: "Boards.step(): argument 'row'".
struct ArgumentName {
    std::string_view callable;  // "Boards.step()"
    std::string_view parameter;
};

struct ElementFormat {
    game::batch::IntegerType type;
    bool byte_swapped;
    bool is_bool;  // '?'
};

// The element type of a struct-module format string holding one integer (an
// optional byte-order or size character, one of @=<>!, then one of
// bBhHiIlLqQnN, or '?' when `accept_bool`), checked against `itemsize`;
// nullopt for anything else.
std::optional<ElementFormat> integer_format(const char* format, Py_ssize_t itemsize, bool accept_bool) noexcept;

class IntegerArgument {
public:
    IntegerArgument() noexcept = default;
    IntegerArgument(const IntegerArgument&) = delete;
    IntegerArgument& operator=(const IntegerArgument&) = delete;

    // An integer (through __index__) or a 1-D integer buffer of `count`
    // values. A Python int outside the signed and unsigned 64-bit ranges is
    // OverflowError. May run Python code (__index__, __buffer__).
    Status read_integer(PyObject* object, ArgumentName name, Py_ssize_t count);

    // A bool (numpy's included) or a 1-D buffer of `count` values of format
    // '?' or any integer format. May run Python code (__buffer__).
    Status read_truth(PyObject* object, ArgumentName name, Py_ssize_t count);

    // The values, readable while this argument lives.
    game::batch::IntegerColumn column() const noexcept;

    bool is_scalar() const noexcept { return !buffer_.held(); }

    // The bytes the values are read from; empty for a single value and once copied.
    ByteRange bytes() const noexcept { return bytes_; }

    // When the column shares a byte with `written`, its values are copied
    // into memory of the argument's own and read from there. False with
    // MemoryError set when that copy cannot be made.
    bool keep_apart(ByteRange written, Py_ssize_t count) noexcept;

private:
    Status read_buffer(PyObject* object, ArgumentName name, Py_ssize_t count, bool accept_bool);

    BufferView buffer_;
    ScratchBytes copy_;
    ByteRange bytes_{};
    game::batch::IntegerColumn buffer_column_{};
    std::uint64_t scalar_ = 0;
    game::batch::IntegerType scalar_type_ = game::batch::IntegerType::I64;
};

// The `out` of step: a writable 1-D buffer of `count` one-byte integers.
class StatusOut {
public:
    Status read(PyObject* object, ArgumentName name, Py_ssize_t count);
    const BufferView& view() const noexcept { return buffer_; }

private:
    BufferView buffer_;
};

// The `out` of legal_moves: a writable C-contiguous buffer of one-byte
// booleans or integers shaped (count, 8, 8, 8).
class MaskOut {
public:
    Status read(PyObject* object, ArgumentName name, Py_ssize_t count);
    const BufferView& view() const noexcept { return buffer_; }

private:
    BufferView buffer_;
};

// Where a call writes its results for a caller's `out`: into `out` itself,
// or, when `out` shares a byte with anything the call reads, into a buffer
// of the module's own laid out C-contiguously in the shape of `out`, which
// deliver() copies into `out` once the work is done.
class ResultTarget {
public:
    ResultTarget() noexcept = default;
    ResultTarget(const ResultTarget&) = delete;
    ResultTarget& operator=(const ResultTarget&) = delete;

    // `out` is an out argument already checked; it must outlive this target.
    // `reads`: the bytes of every input (columns, the cells). False with
    // MemoryError set when the buffer cannot be had.
    bool prepare(const BufferView& out, std::initializer_list<ByteRange> reads) noexcept;

    bool staged() const noexcept { return staged_; }
    // Where item 0 goes, and the bytes from one item to the next along `axis`.
    unsigned char* data() const noexcept;
    std::ptrdiff_t stride(int axis) const noexcept;

    // Copies the staged results into `out`; nothing to do when not staged.
    // Call it once the work has succeeded, with the interpreter lock held.
    void deliver() const noexcept;

private:
    const BufferView* out_ = nullptr;
    ScratchBytes staging_;
    bool staged_ = false;
};

// The bytes of the cells of every board of `boards`.
ByteRange cell_bytes(const BoardsObject& boards) noexcept;

// The `out` of observe: a writable C-contiguous buffer shaped (count, 4, 8, 8)
// of native float32 ('f') or one-byte booleans ('?' or 'B').
class PlanesOut {
public:
    Status read(PyObject* object, ArgumentName name, Py_ssize_t count);
    const BufferView& view() const noexcept { return buffer_; }
    game::batch::PlaneValue value() const noexcept { return value_; }

private:
    BufferView buffer_;
    game::batch::PlaneValue value_ = game::batch::PlaneValue::Float32;
};

// The `out` of counts: a writable C-contiguous buffer of native int32 shaped (count, 4).
class CountsOut {
public:
    Status read(PyObject* object, ArgumentName name, Py_ssize_t count);
    const BufferView& view() const noexcept { return buffer_; }

private:
    BufferView buffer_;
};

// The `out` of can_change: a writable 1-D buffer of `count` one-byte booleans
// or integers, any stride.
class TruthOut {
public:
    Status read(PyObject* object, ArgumentName name, Py_ssize_t count);
    const BufferView& view() const noexcept { return buffer_; }

private:
    BufferView buffer_;
};

// The `out` of legal_actions: a writable C-contiguous buffer of one-byte
// booleans or integers shaped (count, 513).
class ActionMaskOut {
public:
    Status read(PyObject* object, ArgumentName name, Py_ssize_t count);
    const BufferView& view() const noexcept { return buffer_; }

private:
    BufferView buffer_;
};

// The `out` of the samplers: a writable 1-D buffer of `count` int16 values in
// this machine's byte order.
class IdOut {
public:
    Status read(PyObject* object, ArgumentName name, Py_ssize_t count);
    const BufferView& view() const noexcept { return buffer_; }

private:
    BufferView buffer_;
};

// The prefix of an argument's messages.
std::string argument_text(ArgumentName name);

}  // namespace quorvels::board
