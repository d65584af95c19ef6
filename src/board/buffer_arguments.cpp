/*
 * Checks what Python callers pass to the batched methods and turns it into typed columns and
 * memory ranges. integer_format decodes a format string for inputs and, through out_element, for
 * outs. read_integer or read_truth has to succeed first; column() then describes either the held
 * buffer or the one stored scalar, and keep_apart may redirect it to a private copy.
 * OutArgument::read accepts an out, ResultTarget::prepare decides whether results go straight into
 * it or through a staging buffer, and deliver copies staged results across at the end.
 */
#include "board/buffer_arguments.h"

#include <bit>
#include <cstdint>
#include <string>

#include "python/binding.h"
#include "python/pending_error.h"

namespace quorvels::board {
namespace {

using game::batch::IntegerType;

// Views are asked for with strides and format: any 1-D layout will do, and
// indirect (suboffset) layouts are refused by the exporter itself.
constexpr int kReadFlags = PyBUF_STRIDES | PyBUF_FORMAT;

std::string format_text(const BufferView& view) { return view.format(); }

// Written like a Python tuple, so one dimension keeps its trailing comma: "(5,)", but "(5, 8)" for
// two and "()" for none.
std::string shape_text(const BufferView& view) {
    std::string text = "(";
    for (int i = 0; i < view.ndim(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(view.shape(i));
    }
    if (view.ndim() == 1) text += ",";
    return text + ")";
}

PendingError type_error(ArgumentName name, std::string rest) {
    return PendingError::composed(PyExc_TypeError, argument_text(name) + " " + rest);
}

PendingError value_error(ArgumentName name, std::string rest) {
    return PendingError::composed(PyExc_ValueError, argument_text(name) + " " + rest);
}

// A 1-D view of `count` elements; the format is checked by the caller.
Status check_column_shape(const BufferView& view, ArgumentName name, Py_ssize_t count) {
    if (view.ndim() != 1) {
        return value_error(name, "must be 1-D (one value per board), not " + std::to_string(view.ndim()) + "-D");
    }
    if (view.shape(0) != count) {
        return value_error(name, "must hold " + std::to_string(count) + " values (one per board), not " +
                                     std::to_string(view.shape(0)));
    }
    return Success{};
}

PendingError not_a_truth(ArgumentName name, PyObject* object) {
    return type_error(name, "must be a bool or a 1-D buffer of booleans or integers, not '" +
                                python::type_qualname_text(object) + "'");
}

// One struct-module code with its size in native mode (no prefix or '@') and in standard mode
// ('=', '<', '>' or '!'). The type matches the native size; integer_format adjusts it where the
// standard size differs.
struct Element {
    char code;
    IntegerType type;
    Py_ssize_t native_size;
    Py_ssize_t standard_size;  // 0: native mode only
};

constexpr Element kElements[] = {
    {'b', IntegerType::I8, 1, 1},
    {'B', IntegerType::U8, 1, 1},
    {'?', IntegerType::U8, sizeof(bool), 1},
    {'h', IntegerType::I16, sizeof(short), 2},
    {'H', IntegerType::U16, sizeof(short), 2},
    {'i', IntegerType::I32, sizeof(int), 4},
    {'I', IntegerType::U32, sizeof(int), 4},
    {'l', sizeof(long) == 8 ? IntegerType::I64 : IntegerType::I32, sizeof(long), 4},
    {'L', sizeof(long) == 8 ? IntegerType::U64 : IntegerType::U32, sizeof(long), 4},
    {'q', IntegerType::I64, sizeof(long long), 8},
    {'Q', IntegerType::U64, sizeof(long long), 8},
    {'n', sizeof(Py_ssize_t) == 8 ? IntegerType::I64 : IntegerType::I32, sizeof(Py_ssize_t), 0},
    {'N', sizeof(size_t) == 8 ? IntegerType::U64 : IntegerType::U32, sizeof(size_t), 0},
};

constexpr Py_ssize_t size_of(IntegerType type) noexcept {
    switch (type) {
        case IntegerType::I8:
        case IntegerType::U8: return 1;
        case IntegerType::I16:
        case IntegerType::U16: return 2;
        case IntegerType::I32:
        case IntegerType::U32: return 4;
        case IntegerType::I64:
        case IntegerType::U64: return 8;
    }
    return 0;
}

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// The shape of an out of `kind` with `first` boards, as "(n, 8, 8, 8)".
std::string block_shape_text(std::string_view first, const OutKind& kind) {
    std::string text = "(" + std::string(first);
    for (int axis = 0; axis < kind.block_rank; ++axis) {
        text += ", " + std::to_string(kind.block[static_cast<std::size_t>(axis)]);
    }
    return text + ")";
}

// A C-contiguous shape of (count, block...).
Status check_block_shape(const BufferView& view, ArgumentName name, Py_ssize_t count, const OutKind& kind) {
    // The rank is compared first and short-circuits the rest, so no axis the view lacks is read.
    // For kPlanesOut and a count of 5, the view must have rank 4 and shape (5, 4, 8, 8).
    bool same = view.ndim() == kind.block_rank + 1 && view.shape(0) == count;
    for (int axis = 1; same && axis <= kind.block_rank; ++axis) {
        same = view.shape(axis) == kind.block[static_cast<std::size_t>(axis - 1)];
    }
    if (!same) {
        return value_error(
            name, "must have shape " + block_shape_text(std::to_string(count), kind) + ", not " + shape_text(view));
    }
    if (!view.c_contiguous()) return value_error(name, "must be C-contiguous");
    return Success{};
}

// `code` ('f', 'd') with an optional prefix that keeps this machine's byte order.
bool is_native_float(const BufferView& view, std::string_view code, Py_ssize_t size) noexcept {
    std::string_view text = view.format();
    // A prefix for the other byte order is left in place, so the comparison below fails: on a
    // little-endian machine "<f" matches "f" but ">f" does not.
    if (!text.empty() && (text.front() == '@' || text.front() == '=' || text.front() == (kLittleEndian ? '<' : '>'))) {
        text.remove_prefix(1);
    }
    return text == code && view.itemsize() == size;
}

// Which one of the k...Items bits the view's element format is; 0 for one that no out takes.
unsigned out_element(const BufferView& view) noexcept {
    if (is_native_float(view, "f", 4)) return kFloat32Items;
    if (is_native_float(view, "d", 8)) return kFloat64Items;
    // Bools are accepted here so that '?' gets a bit of its own; whether the out may hold it is
    // decided by the caller's mask.
    std::optional<ElementFormat> format = integer_format(view.format(), view.itemsize(), true);
    if (!format) return 0;
    if (format->is_bool) return kBoolItems;
    switch (format->type) {
        case IntegerType::I8: return kSignedByteItems;
        case IntegerType::U8: return kUnsignedByteItems;
        // Results are written in this machine's byte order, so a swapped two-byte or four-byte
        // format counts as unsupported. One-byte items have no order to check.
        case IntegerType::I16: return format->byte_swapped ? 0 : kInt16Items;
        case IntegerType::I32: return format->byte_swapped ? 0 : kInt32Items;
        default: return 0;
    }
}

}  // namespace

unsigned out_element_of(const BufferView& view) noexcept { return out_element(view); }

std::optional<ElementFormat> integer_format(const char* format, Py_ssize_t itemsize, bool accept_bool) noexcept {
    // In the buffer protocol a null format means unsigned bytes. An empty string is different: it
    // has no code and is refused by the length check below.
    std::string_view text = format == nullptr ? "B" : format;
    bool native_mode = true;
    bool swapped = false;
    if (!text.empty()) {
        switch (text.front()) {
            case '@': text.remove_prefix(1); break;
            case '=':
                native_mode = false;
                text.remove_prefix(1);
                break;
            case '<':
                native_mode = false;
                swapped = !kLittleEndian;
                text.remove_prefix(1);
                break;
            case '>':
            case '!':
                native_mode = false;
                swapped = kLittleEndian;
                text.remove_prefix(1);
                break;
            default: break;
        }
    }
    // Exactly one code may remain after the prefix, which rules out repeat counts and structs such
    // as "2i" or "ii".
    if (text.size() != 1) return std::nullopt;
    for (const Element& element : kElements) {
        if (element.code != text.front()) continue;
        if (element.code == '?' && !accept_bool) return std::nullopt;
        // 'n' and 'N' exist only in native mode, so "<n" is refused while "n" and "@n" are
        // accepted.
        if (!native_mode && element.standard_size == 0) return std::nullopt;
        const Py_ssize_t size = native_mode ? element.native_size : element.standard_size;
        IntegerType type = element.type;
        // In standard mode 'l' is four bytes whatever this machine's long is.
        if (!native_mode && size != size_of(type)) {
            // Only 'l' and 'L' can get here: with an eight-byte long, "<l" has standard size 4 but
            // table type I64, and becomes I32.
            type = element.code == 'l' ? IntegerType::I32 : IntegerType::U32;
        }
        // The exporter's itemsize has to agree with the format, since loops step and load by the
        // type's size; "i" with an itemsize of 8 is refused.
        if (size != itemsize || size_of(type) != size) return std::nullopt;
        return ElementFormat{type, swapped && size > 1, element.code == '?'};
    }
    return std::nullopt;
}

Status IntegerArgument::read_integer(PyObject* object, ArgumentName name, Py_ssize_t count) {
    // Buffers first: numpy arrays have an __index__ that only 0-D ones honour.
    if (PyObject_CheckBuffer(object)) return read_buffer(object, name, count, false);
    // Python's True and False pass this check as well and are read as 1 and 0.
    if (!PyIndex_Check(object)) {
        return type_error(
            name, "must be an integer or a 1-D buffer of integers, not '" + python::type_qualname_text(object) + "'");
    }
    PyRef integer = PyRef::steal(PyNumber_Index(object));
    if (!integer) return python::argument_error(name.parameter, PendingError::fetch());
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(integer.get(), &overflow);
    // -1 is also a valid value, so only a pending exception tells a failure from it.
    if (value == -1 && PyErr_Occurred() != nullptr) return PendingError::fetch();
    if (overflow == 0) {
        // A negative value keeps its two's complement bits here, and the I64 tag makes readers
        // take them as signed again.
        scalar_ = static_cast<std::uint64_t>(value);
        scalar_type_ = IntegerType::I64;
        return Success{};
    }
    // Too large for signed may still fit unsigned: 2**63 is stored as U64, while 2**64 fails the
    // conversion and falls through to the OverflowError. Values below -2**63 skip this branch.
    if (overflow > 0) {
        const unsigned long long wide = PyLong_AsUnsignedLongLong(integer.get());
        // 2**64 - 1 equals the error marker, so it is accepted when no exception is pending.
        if (wide != static_cast<unsigned long long>(-1) || PyErr_Occurred() == nullptr) {
            scalar_ = wide;
            scalar_type_ = IntegerType::U64;
            return Success{};
        }
        // The conversion's own exception is dropped, so that the error returned below, which names
        // the argument, replaces it.
        PyErr_Clear();
    }
    return PendingError::composed(PyExc_OverflowError, argument_text(name) + " does not fit in 64 bits");
}

// A plain Python int such as 1 is neither a bool nor a buffer and is refused, although a 1-D
// buffer of integers is accepted.
Status IntegerArgument::read_truth(PyObject* object, ArgumentName name, Py_ssize_t count) {
    if (PyBool_Check(object)) {
        scalar_ = object == Py_True ? 1 : 0;
        scalar_type_ = IntegerType::I64;
        return Success{};
    }
    if (PyObject_CheckBuffer(object)) return read_buffer(object, name, count, true);
    return not_a_truth(name, object);
}

// The format is checked before the shape, and the column members are set only once both have
// passed. A 0-D view ends up as a scalar with no buffer held.
Status IntegerArgument::read_buffer(PyObject* object, ArgumentName name, Py_ssize_t count, bool accept_bool) {
    if (!buffer_.acquire(object, kReadFlags)) return PendingError::fetch();
    const BufferView& view = buffer_;
    std::optional<ElementFormat> format = integer_format(view.format(), view.itemsize(), accept_bool);
    if (!format) {
        return type_error(name, std::string(accept_bool ? "must hold booleans or integers ('?' or a standard integer "
                                                          "format), not format '"
                                                        : "must hold integers (a standard integer format), not "
                                                          "format '") +
                                    format_text(view) + "'");
    }
    const game::batch::IntegerColumn values{static_cast<const unsigned char*>(view.data()),
                                            view.ndim() == 0 ? 0 : view.stride(0), format->type, format->byte_swapped};
    // A 0-D buffer (a numpy scalar: np.int64(3), np.True_) is one value for every board.
    if (view.ndim() == 0) {
        // The looser rule for integers covers 1-D buffers only: np.True_ is a truth, np.int64(3)
        // is not. The error has to be made while the view is held, since it names the exporter.
        if (accept_bool && !format->is_bool) return not_a_truth(name, view.exporter());
        const game::batch::WideInteger value = game::batch::read_wide(values, 0);
        scalar_ = value.bits;
        // Signed where it fits, like a Python int, so that single values and
        // int64 columns take the same loop.
        scalar_type_ = value.is_signed || value.bits <= INT64_MAX ? IntegerType::I64 : IntegerType::U64;
        // column() and is_scalar() choose by whether a buffer is held, so releasing it switches
        // them to the scalar. The value has already been copied out.
        buffer_.reset();
        return Success{};
    }
    if (Status shape = check_column_shape(view, name, count); !shape.ok()) return shape;
    buffer_column_ = values;
    bytes_ = view.bytes();
    return Success{};
}

game::batch::IntegerColumn IntegerArgument::column() const noexcept {
    if (buffer_.held()) return buffer_column_;
    // A stride of 0 makes every index read the same eight bytes. The pointer leads into this
    // argument, so the column must not outlive it.
    return {reinterpret_cast<const unsigned char*>(&scalar_), 0, scalar_type_, false};
}

// The buffer stays held after the copy, so column() goes on returning buffer_column_, which now
// points into copy_. Element type and byte order are unchanged; only the data pointer and stride
// move, for example from a stride of 16 to 8 for every second int64.
bool IntegerArgument::keep_apart(ByteRange written, Py_ssize_t count) noexcept {
    if (!bytes().overlaps(written)) return true;
    const auto size = static_cast<std::size_t>(buffer_.itemsize());
    if (!copy_.allocate(static_cast<std::size_t>(count) * size)) return false;
    gather_items(buffer_, copy_.data());
    buffer_column_.data = copy_.data();
    buffer_column_.stride = static_cast<std::ptrdiff_t>(size);
    // The values no longer lie in the caller's memory, so later overlap checks must not count the
    // old range.
    bytes_ = {};
    return true;
}

bool ResultTarget::prepare(const BufferView& out, std::span<const ByteRange> reads, bool contiguous) noexcept {
    out_ = &out;
    const ByteRange written = out.bytes();
    // Alignment is measured against the item size: a float32 out at address 4098 leaves 4098 % 4 =
    // 2 and is staged when contiguous is asked for.
    staged_ =
        contiguous && (!out.c_contiguous() ||
                       reinterpret_cast<std::uintptr_t>(out.data()) % static_cast<std::uintptr_t>(out.itemsize()) != 0);
    // One overlapping input is enough to stage the whole out.
    for (ByteRange read : reads) staged_ |= read.overlaps(written);
    if (!staged_) return true;
    return staging_.allocate(static_cast<std::size_t>(out.item_count()) * static_cast<std::size_t>(out.itemsize()));
}

unsigned char* ResultTarget::data() const noexcept {
    return staged_ ? staging_.data() : static_cast<unsigned char*>(out_->data());
}

// Staged strides follow from the shape, last axis fastest. For float32 planes shaped (n, 4, 8, 8),
// axis 3 steps 4 bytes, axis 2 steps 32, axis 1 steps 256 and axis 0 steps 1024.
std::ptrdiff_t ResultTarget::stride(int axis) const noexcept {
    if (!staged_) return out_->stride(axis);
    auto stride = static_cast<std::size_t>(out_->itemsize());
    for (int later = axis + 1; later < out_->ndim(); ++later) stride *= static_cast<std::size_t>(out_->shape(later));
    return static_cast<std::ptrdiff_t>(stride);
}

void ResultTarget::deliver() const noexcept {
    if (staged_) scatter_items(staging_.data(), *out_);
}

// The buffer export hands out this same block, so an array made by numpy.asarray(boards) lies
// inside this range and is seen as overlapping when passed back as an input or out.
ByteRange cell_bytes(const BoardsObject& boards) noexcept {
    return ByteRange::of(boards.boards, static_cast<std::size_t>(boards.count) * sizeof(game::Board));
}

Status OutArgument::read(PyObject* object, ArgumentName name, Py_ssize_t count) {
    const OutKind& kind = *kind_;
    if (!PyObject_CheckBuffer(object)) {
        const std::string expected =
            kind.block_rank == 0 ? "1-D buffer of " + std::string(kind.items)
                                 : "buffer of " + std::string(kind.items) + " shaped " + block_shape_text("n", kind);
        return type_error(name,
                          "must be a writable " + expected + ", not '" + python::type_qualname_text(object) + "'");
    }
    if (!buffer_.acquire(object, kReadFlags)) return PendingError::fetch();
    const BufferView& view = buffer_;
    // kReadFlags does not ask for a writable view, so an exporter may hand over a read-only one;
    // it is turned away here with a message that names the argument.
    if (view.readonly()) return type_error(name, "must be writable");
    const unsigned element = out_element(view);
    // An unsupported format gives 0 and fails against every kind. A 'd' buffer has a bit, but
    // kPlanesOut does not include it, so observe's kind refuses it.
    if ((element & kind.elements) == 0) {
        return type_error(name, "must hold " + std::string(kind.items) + " (format " + std::string(kind.formats) +
                                    "), not format '" + format_text(view) + "'");
    }
    value_ = element == kFloat32Items ? game::batch::PlaneValue::Float32 : game::batch::PlaneValue::Byte;
    if (kind.block_rank == 0) return check_column_shape(view, name, count);
    return check_block_shape(view, name, count, kind);
}

}  // namespace quorvels::board
