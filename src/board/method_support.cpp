/*
 * Prepares the buffers that board methods write into, and words the errors for bad player values.
 * A method calls MethodResult::take, which adopts the caller's `out` or has new_result allocate a
 * bytearray seen through a typed memoryview. It then writes through the data pointer and board
 * stride that take has set, and ends with deliver to get the object to return. Sizes of new
 * buffers come from the block and item format of the result's OutKind.
 */
#include "board/method_support.h"

#include <utility>

#include "game/batch/actions.h"
#include "game/batch/legal_moves.h"
#include "game/batch/observations.h"

namespace quorvels::board {

namespace {

constinit const python::InternedName kCast("cast");
// By ResultFormat: a call that returns a new buffer builds no str for its format.
constinit const python::InternedName kFormats[] = {
    python::InternedName("b"), python::InternedName("?"), python::InternedName("f"), python::InternedName("i"),
    python::InternedName("h"), python::InternedName("B"), python::InternedName("d"),
};

// Multiplies the block's extents: 4, 8, 8 gives 256. A rank of 0 skips the loop and gives 1, a
// single item for each board.
constexpr std::size_t block_items(const OutKind& kind) noexcept {
    std::size_t items = 1;
    for (int axis = 0; axis < kind.block_rank; ++axis) {
        items *= static_cast<std::size_t>(kind.block[static_cast<std::size_t>(axis)]);
    }
    return items;
}

// New results are sized by the kinds' blocks: they must be what the kernels write.
static_assert(block_items(kMoveMaskOut) == game::batch::kMaskBytesPerBoard);
static_assert(block_items(kActionMaskOut) == game::batch::kActionCount);
static_assert(block_items(kPlanesOut) == game::batch::kPlaneValuesPerBoard);
static_assert(block_items(kCountsOut) == game::batch::kCodeCount);

// These sizes must match the format codes in kFormats, because the memoryview cast divides the
// same bytes by the code's item size.
constexpr std::size_t item_size(ResultFormat format) noexcept {
    switch (format) {
        case ResultFormat::Int8:
        case ResultFormat::UInt8:
        case ResultFormat::Bool: return 1;
        case ResultFormat::Int16: return 2;
        case ResultFormat::Float32:
        case ResultFormat::Int32: return 4;
        case ResultFormat::Float64: return 8;
    }
    return 1;
}

}  // namespace

// Returns a memoryview over a fresh bytearray and sets `data` to its first byte. The view keeps
// the bytearray alive after the local reference goes, and blocks resizing, so `data` holds as long
// as the result does.
Outcome<PyRef> new_result(Py_ssize_t size, ResultFormat format, PyObject* shape, unsigned char*& data) {
    // With a null source the bytes are left uninitialised, so the caller has to write every one of
    // them.
    PyRef bytes = PyRef::steal(PyByteArray_FromStringAndSize(nullptr, size));
    if (!bytes) return PendingError::fetch();
    data = reinterpret_cast<unsigned char*>(PyByteArray_AS_STRING(bytes.get()));
    PyRef view = PyRef::steal(PyMemoryView_FromObject(bytes.get()));
    if (!view) return PendingError::fetch();
    PyObject* cast_name = kCast.get();
    // The enum value is the index, so kFormats must keep the order of ResultFormat.
    PyObject* format_text = kFormats[static_cast<std::size_t>(format)].get();
    if (cast_name == nullptr || format_text == nullptr) return PendingError::fetch();
    PyObject* arguments[] = {view.get(), format_text, shape};
    // The view itself counts as the first argument of the method call. A null shape is left out,
    // which gives a flat, one-dimensional cast.
    const std::size_t argument_count = shape == nullptr ? 2 : 3;
    PyRef cast = PyRef::steal(PyObject_VectorcallMethod(cast_name, arguments, argument_count, nullptr));
    if (!cast) return PendingError::fetch();
    return cast;
}

Status MethodResult::take(PyObject* slot, ArgumentName name, Py_ssize_t count, std::span<const ByteRange> reads,
                          bool contiguous) {
    if (given(slot)) {
        if (Status read = out_.read(slot, name, count); !read.ok()) return read;
        if (!target_.prepare(out_.view(), reads, contiguous)) return PendingError::fetch();
        data_ = target_.data();
        // The stride is the caller's own, and may be larger than one board's bytes.
        board_stride_ = target_.stride(0);
        // The call returns the very object passed as `out`, so it needs a reference of its own.
        result_ = PyRef::new_ref(slot);
        return Success{};
    }
    const OutKind& kind = out_.kind();
    // Float32 planes of 256 items take 4 * 256 = 1024 bytes for each board.
    const std::size_t board_bytes = item_size(kind.result) * block_items(kind);
    // Stays null for a block of rank 0, so new_result makes a flat view with one item per board.
    PyRef shape;
    if (kind.block_rank > 0) {
        shape = PyRef::steal(PyTuple_New(kind.block_rank + 1));
        if (!shape) return PendingError::fetch();
        for (int axis = 0; axis <= kind.block_rank; ++axis) {
            // Axis 0 is the number of boards and the block's axes follow, shifted by one: 3 boards
            // of 4, 8, 8 give (3, 4, 8, 8).
            PyObject* extent = PyLong_FromSsize_t(axis == 0 ? count : kind.block[static_cast<std::size_t>(axis - 1)]);
            if (extent == nullptr) return PendingError::fetch();
            // The tuple takes over the reference to `extent`, so it must not be released here.
            PyTuple_SET_ITEM(shape.get(), axis, extent);
        }
    }
    Outcome<PyRef> made = new_result(count * static_cast<Py_ssize_t>(board_bytes), kind.result, shape.get(), data_);
    if (!made.ok()) return made.take_error();
    // New boards are packed with no gap, so the stride equals one board's size.
    board_stride_ = static_cast<std::ptrdiff_t>(board_bytes);
    result_ = made.take_value();
    return Success{};
}

// Moves the result out, so it is to be called once, after the last write.
PyRef MethodResult::deliver() noexcept {
    target_.deliver();
    return std::move(result_);
}

// The same bits read differently by sign: all 64 set print as -1 when signed.
std::string wide_text(game::batch::WideInteger value) {
    return value.is_signed ? std::to_string(static_cast<std::int64_t>(value.bits)) : std::to_string(value.bits);
}

// Tests a scalar only. A column of players passes unchecked here, and bad_player_at words the
// error for one of its entries.
Status check_single_player(const IntegerArgument& player, ArgumentName name) {
    const game::batch::IntegerColumn players = player.column();
    if (!player.is_scalar() || !game::batch::first_non_player(players, 1)) return Success{};
    return PendingError::composed(PyExc_ValueError, argument_text(name) + " must be 1 or 2, not " +
                                                        wide_text(game::batch::read_wide(players, 0)));
}

// Builds the error without testing anything: the caller has already found the bad entry, and
// `index` must lie inside the column because the value is read back for the message.
PendingError bad_player_at(const game::batch::IntegerColumn& players, std::size_t index, ArgumentName name) {
    return PendingError::composed(PyExc_ValueError, argument_text(name) + " must hold 1 or 2 for every board, not " +
                                                        wide_text(game::batch::read_wide(players, index)) +
                                                        " at index " + std::to_string(index));
}

}  // namespace quorvels::board
