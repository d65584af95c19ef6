/*
 * Reads strided columns of integers whose width, signedness and byte order are known only at run
 * time. Each reader passes a templated lambda to dispatch, which picks the stored type once and
 * runs the reader's code as instantiated for that type. Within it, load turns the bytes at one
 * address into a native value. Indices are not checked against a length here, so the caller must
 * ask only for elements the column holds.
 */
#include "game/batch/integer_column.h"

#include <cstring>
#include <type_traits>

namespace quorvels::game::batch {
namespace {

template <class T, bool Swapped>
T load(const unsigned char* at) noexcept {
    using Unsigned = std::make_unsigned_t<T>;
    Unsigned raw;
    // Copying the bytes lets an element sit at any address, aligned or not. The swap then works on
    // the unsigned pattern, and the sign returns only with the final cast.
    std::memcpy(&raw, at, sizeof raw);
    if constexpr (Swapped && sizeof(T) == 2) raw = __builtin_bswap16(raw);
    if constexpr (Swapped && sizeof(T) == 4) raw = __builtin_bswap32(raw);
    if constexpr (Swapped && sizeof(T) == 8) raw = __builtin_bswap64(raw);
    return static_cast<T>(raw);
}

// visit.template operator()<T, Swapped>() in the column's byte order.
template <class T, class Visit>
void visit_in_order(bool swapped, Visit& visit) noexcept {
    if (swapped) {
        visit.template operator()<T, true>();
    } else {
        visit.template operator()<T, false>();
    }
}

// Calls visit.template operator()<T, Swapped>() for the column's stored type;
// one loop per type keeps the conversion out of the loop body.
template <class Visit>
void dispatch(const IntegerColumn& column, Visit&& visit) noexcept {
    const bool swapped = column.byte_swapped;
    switch (column.type) {
        // A single byte has no order, so byte_swapped is ignored for these two types.
        case IntegerType::I8: return visit.template operator()<std::int8_t, false>();
        case IntegerType::U8: return visit.template operator()<std::uint8_t, false>();
        case IntegerType::I16: return visit_in_order<std::int16_t>(swapped, visit);
        case IntegerType::U16: return visit_in_order<std::uint16_t>(swapped, visit);
        case IntegerType::I32: return visit_in_order<std::int32_t>(swapped, visit);
        case IntegerType::U32: return visit_in_order<std::uint32_t>(swapped, visit);
        case IntegerType::I64: return visit_in_order<std::int64_t>(swapped, visit);
        case IntegerType::U64: return visit_in_order<std::uint64_t>(swapped, visit);
    }
}

}  // namespace

// The loops copy what they use into locals: their stores are byte stores,
// which may alias anything, so values read through a capture would be read
// again on every iteration.

void narrow_to_side(const IntegerColumn& column, std::size_t first, std::size_t count, std::int8_t* out) noexcept {
    // The index is made signed to match the stride, which may be negative: first = 3 with stride
    // -8 starts 24 bytes before data.
    const unsigned char* start = column.data + static_cast<std::ptrdiff_t>(first) * column.stride;
    const std::ptrdiff_t stride = column.stride;
    dispatch(column, [start, stride, count, out]<class T, bool Swapped>() {
        const unsigned char* at = start;
        for (std::size_t i = 0; i < count; ++i, at += stride) out[i] = narrow_value(load<T, Swapped>(at));
    });
}

void read_truth(const IntegerColumn& column, std::size_t first, std::size_t count, std::uint8_t* out) noexcept {
    const unsigned char* start = column.data + static_cast<std::ptrdiff_t>(first) * column.stride;
    const std::ptrdiff_t stride = column.stride;
    dispatch(column, [start, stride, count, out]<class T, bool Swapped>() {
        const unsigned char* at = start;
        // The test uses the full stored width, so a 16-bit 256 gives 1, although its low byte is
        // zero.
        for (std::size_t i = 0; i < count; ++i, at += stride) out[i] = load<T, Swapped>(at) != 0;
    });
}

std::optional<std::size_t> first_non_player(const IntegerColumn& column, std::size_t count) noexcept {
    std::optional<std::size_t> found;
    const unsigned char* start = column.data;
    const std::ptrdiff_t stride = column.stride;
    dispatch(column, [&found, start, stride, count]<class T, bool Swapped>() {
        const unsigned char* at = start;
        for (std::size_t i = 0; i < count; ++i, at += stride) {
            const T value = load<T, Swapped>(at);
            // Compared before any narrowing, so 257 is not mistaken for 1.
            if (value != 1 && value != 2) {
                found = i;
                // Leaves only the lambda; the index travels out through the captured reference,
                // and found stays empty when every value is 1 or 2 or count is 0.
                return;
            }
        }
    });
    return found;
}

WideInteger read_wide(const IntegerColumn& column, std::size_t index) noexcept {
    WideInteger wide{0, false};
    dispatch(column, [&]<class T, bool Swapped>() {
        const T value = load<T, Swapped>(column.data + static_cast<std::ptrdiff_t>(index) * column.stride);
        // The cast sign-extends, so an I8 of -1 and the largest U64 give the same 64 bits; the
        // flag tells them apart.
        wide = {static_cast<std::uint64_t>(value), std::is_signed_v<T>};
    });
    return wide;
}

}  // namespace quorvels::game::batch
