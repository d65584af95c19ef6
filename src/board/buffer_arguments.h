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

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "board/boards_object.h"
#include "board/buffer_view.h"
#include "game/batch/integer_column.h"
#include "game/batch/observations.h"
#include "python/binding.h"

namespace quorvels::board {

using python::argument_text;
using python::ArgumentName;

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

// The element formats an `out` may hold, as bits of OutKind::elements.
inline constexpr unsigned kSignedByteItems = 1u << 0;    // 'b'
inline constexpr unsigned kUnsignedByteItems = 1u << 1;  // 'B'
inline constexpr unsigned kBoolItems = 1u << 2;          // '?'
inline constexpr unsigned kFloat32Items = 1u << 3;       // 'f' in this machine's byte order
inline constexpr unsigned kInt16Items = 1u << 4;         // 'h' in this machine's byte order
inline constexpr unsigned kInt32Items = 1u << 5;         // 'i' in this machine's byte order
inline constexpr unsigned kFloat64Items = 1u << 6;       // 'd' in this machine's byte order

// Which one of the k...Items bits `view`'s element format is; 0 for one that no out takes.
unsigned out_element_of(const BufferView& view) noexcept;

// The item formats of new results: "b", "?", "f", "i", "h", "B" and "d".
enum class ResultFormat : std::uint8_t { Int8, Bool, Float32, Int32, Int16, UInt8, Float64 };

// What one method's `out` must be: its element formats, its shape, and the
// words its messages give for them; and the format of a new result.
struct OutKind {
    unsigned elements;
    ResultFormat result;
    // As in "a writable buffer of booleans" and "must hold booleans (format '?')".
    std::string_view items;
    std::string_view formats;
    // Each board's block after the first axis (of `count`), which is then
    // C-contiguous; with no block, a 1-D buffer of one value per board and any stride.
    std::array<Py_ssize_t, 3> block{};
    int block_rank = 0;
};

// The masks and truths: '?' or any one-byte integer.
constexpr OutKind boolean_out(std::array<Py_ssize_t, 3> block, int block_rank) noexcept {
    return {.elements = kSignedByteItems | kUnsignedByteItems | kBoolItems,
            .result = ResultFormat::Bool,
            .items = "booleans",
            .formats = "'?', or 'b' or 'B'",
            .block = block,
            .block_rank = block_rank};
}

// step and step_actions: a status per board.
inline constexpr OutKind kStatusOut{.elements = kSignedByteItems | kUnsignedByteItems,
                                    .result = ResultFormat::Int8,
                                    .items = "one-byte integers",
                                    .formats = "'b' or 'B'"};
// legal_moves: a mask of (row, col, dir) per board.
inline constexpr OutKind kMoveMaskOut = boolean_out({8, 8, 8}, 3);
// legal_actions: a mask of the flat action ids per board.
inline constexpr OutKind kActionMaskOut = boolean_out({513}, 1);
// can_change: a truth per board.
inline constexpr OutKind kTruthOut = boolean_out({}, 0);
// observe: four planes per board, as float32 or as bytes.
inline constexpr OutKind kPlanesOut{.elements = kFloat32Items | kUnsignedByteItems | kBoolItems,
                                    .result = ResultFormat::Float32,
                                    .items = "float32 or booleans",
                                    .formats = "'f', '?' or 'B'",
                                    .block = {4, 8, 8},
                                    .block_rank = 3};
// counts: the number of cells of each code per board.
inline constexpr OutKind kCountsOut{.elements = kInt32Items,
                                    .result = ResultFormat::Int32,
                                    .items = "int32",
                                    .formats = "'i'",
                                    .block = {4},
                                    .block_rank = 1};
// sample_actions and random_step: an action id per board.
inline constexpr OutKind kIdOut{
    .elements = kInt16Items, .result = ResultFormat::Int16, .items = "int16 values", .formats = "'h'"};

// The `out` of a method: a writable buffer of the kind it is made with.
class OutArgument {
public:
    explicit OutArgument(const OutKind& kind) noexcept : kind_(&kind) {}
    OutArgument(const OutArgument&) = delete;
    OutArgument& operator=(const OutArgument&) = delete;

    // May run Python code (__buffer__).
    Status read(PyObject* object, ArgumentName name, Py_ssize_t count);
    const BufferView& view() const noexcept { return buffer_; }
    const OutKind& kind() const noexcept { return *kind_; }
    // How observe writes the planes into this buffer: float32 for 'f', else one byte each.
    game::batch::PlaneValue value() const noexcept { return value_; }

private:
    const OutKind* kind_;
    BufferView buffer_;
    game::batch::PlaneValue value_ = game::batch::PlaneValue::Float32;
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
    // `contiguous`: stage an `out` that is not C-contiguous, or not aligned to its items, too.
    bool prepare(const BufferView& out, std::span<const ByteRange> reads, bool contiguous = false) noexcept;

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

}  // namespace quorvels::board
