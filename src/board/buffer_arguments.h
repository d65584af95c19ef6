// The arguments of the batched methods: one value for every board or a 1-D
// buffer of one value per board, in any standard integer format and with any
// strides, and the `out` buffers. Every check is made, and every view taken,
// before the caller goes on to touch a board; the views stay held until the
// argument goes.
#pragma once

#include "python/python_api.h"

#include <cstdint>
#include <optional>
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
};

// The element type of a struct-module format string holding one integer (an
// optional byte-order character, then one of bBhHiIlLqQnN, or '?' when
// `accept_bool`), checked against `itemsize`; nullopt for anything else.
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

private:
    Status read_buffer(PyObject* object, ArgumentName name, Py_ssize_t count, bool accept_bool);

    BufferView buffer_;
    game::batch::IntegerColumn buffer_column_{};
    std::uint64_t scalar_ = 0;
    game::batch::IntegerType scalar_type_ = game::batch::IntegerType::I64;
};

// The `out` of step: a writable 1-D buffer of `count` one-byte integers.
class StatusOut {
public:
    Status read(PyObject* object, ArgumentName name, Py_ssize_t count);
    unsigned char* data() const noexcept { return static_cast<unsigned char*>(buffer_.view().buf); }
    std::ptrdiff_t stride() const noexcept { return buffer_.view().strides[0]; }

private:
    BufferView buffer_;
};

// The `out` of legal_moves: a writable C-contiguous buffer of one-byte
// booleans or integers shaped (count, 8, 8, 8).
class MaskOut {
public:
    Status read(PyObject* object, ArgumentName name, Py_ssize_t count);
    unsigned char* data() const noexcept { return static_cast<unsigned char*>(buffer_.view().buf); }

private:
    BufferView buffer_;
};

// The `out` of observe: a writable C-contiguous buffer shaped (count, 4, 8, 8)
// of native float32 ('f') or one-byte booleans ('?' or 'B').
class PlanesOut {
public:
    Status read(PyObject* object, ArgumentName name, Py_ssize_t count);
    unsigned char* data() const noexcept { return static_cast<unsigned char*>(buffer_.view().buf); }
    game::batch::PlaneValue value() const noexcept { return value_; }

private:
    BufferView buffer_;
    game::batch::PlaneValue value_ = game::batch::PlaneValue::Float32;
};

// The `out` of counts: a writable C-contiguous buffer of native int32 shaped (count, 4).
class CountsOut {
public:
    Status read(PyObject* object, ArgumentName name, Py_ssize_t count);
    unsigned char* data() const noexcept { return static_cast<unsigned char*>(buffer_.view().buf); }

private:
    BufferView buffer_;
};

// The `out` of can_change: a writable 1-D buffer of `count` one-byte booleans
// or integers, any stride.
class TruthOut {
public:
    Status read(PyObject* object, ArgumentName name, Py_ssize_t count);
    unsigned char* data() const noexcept { return static_cast<unsigned char*>(buffer_.view().buf); }
    std::ptrdiff_t stride() const noexcept {
        const Py_buffer& view = buffer_.view();
        return view.strides == nullptr ? view.itemsize : view.strides[0];
    }

private:
    BufferView buffer_;
};

// The prefix of an argument's messages.
std::string argument_text(ArgumentName name);

}  // namespace quorvels::board
