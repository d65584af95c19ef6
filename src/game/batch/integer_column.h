// One argument of a batched call: n integers read through a pointer and a
// byte stride, in whichever integer type and byte order the caller's buffer
// holds. A single value for every board is the same with stride 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>

namespace quorvels::game::batch {

enum class IntegerType : std::uint8_t { I8, U8, I16, U16, I32, U32, I64, U64 };

struct IntegerColumn {
    const unsigned char* data;
    std::ptrdiff_t stride;  // bytes from one value to the next; 0 repeats one value
    IntegerType type;
    bool byte_swapped;  // stored in the other byte order than this machine's
};

// One value as it is, wide enough for every type.
struct WideInteger {
    std::uint64_t bits;
    bool is_signed;  // bits hold a signed 64-bit value
};

// A value as the checks of an action see it: 0 to 7 as they are, anything
// else -1, which fails each range check as the value itself would.
template <class T>
constexpr std::int8_t narrow_value(T value) noexcept {
    // A negative signed value turns into a large unsigned one.
    return static_cast<std::make_unsigned_t<T>>(value) <= 7 ? static_cast<std::int8_t>(value) : std::int8_t{-1};
}

// Values 0 to 7 of [first, first + count) as they are and every other value
// as -1 (narrow_value): the checks of an action then see signed bytes,
// whatever the caller's type.
void narrow_to_side(const IntegerColumn& column, std::size_t first, std::size_t count, std::int8_t* out) noexcept;

// 1 for a non-zero value, 0 for zero.
void read_truth(const IntegerColumn& column, std::size_t first, std::size_t count, std::uint8_t* out) noexcept;

// The index of the first value in [0, count) that is neither 1 nor 2.
std::optional<std::size_t> first_non_player(const IntegerColumn& column, std::size_t count) noexcept;

WideInteger read_wide(const IntegerColumn& column, std::size_t index) noexcept;

}  // namespace quorvels::game::batch
