// The inputs of a batched call, made from fuzz input: boards of any bytes or
// of the four codes, and argument columns whose values are stored with a
// random integer type, byte order, stride and direction, beside the values as
// the kernels must read them.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "game/batch/integer_column.h"
#include "game/rules/board.h"

namespace quorvels_fuzz {

namespace batch = quorvels::game::batch;

// `count` boards, every cell any byte or, half the time, one of the four codes.
inline std::vector<quorvels::game::Board> make_boards(FuzzedDataProvider& input, std::size_t count) {
    std::vector<quorvels::game::Board> boards(count);
    const bool any_byte = input.ConsumeBool();
    for (quorvels::game::Board& board : boards) {
        for (quorvels::game::Cell& cell : board.cells) {
            const auto byte = input.ConsumeIntegral<std::uint8_t>();
            cell = static_cast<quorvels::game::Cell>(any_byte ? byte : byte % 4);
        }
    }
    return boards;
}

struct TypeInfo {
    batch::IntegerType type;
    std::size_t size;
    bool is_signed;
};

inline constexpr TypeInfo kTypes[] = {
    {batch::IntegerType::I8, 1, true},   {batch::IntegerType::U8, 1, false},  {batch::IntegerType::I16, 2, true},
    {batch::IntegerType::U16, 2, false}, {batch::IntegerType::I32, 4, true},  {batch::IntegerType::U32, 4, false},
    {batch::IntegerType::I64, 8, true},  {batch::IntegerType::U64, 8, false},
};
inline constexpr std::size_t kAnyType = std::size(kTypes);

struct Column {
    std::vector<unsigned char> storage;
    batch::IntegerColumn column;
    std::vector<__int128> values;
};

// `count` values of kTypes[type] (any type for kAnyType), one value for every
// board now and then; most values come from [near_low, near_high], where the
// checks decide, the others are any 64 bits cut to the type.
inline Column make_column(FuzzedDataProvider& input, std::size_t count, std::size_t type, int near_low,
                          int near_high) {
    if (type >= std::size(kTypes)) type = input.ConsumeIntegralInRange<std::size_t>(0, std::size(kTypes) - 1);
    const TypeInfo& info = kTypes[type];
    const bool swapped = info.size > 1 && input.ConsumeIntegralInRange(0, 3) == 0;
    const bool single = input.ConsumeIntegralInRange(0, 7) == 0;
    const std::size_t stride = single ? 0 : info.size * input.ConsumeIntegralInRange<std::size_t>(1, 3);
    const bool reversed = !single && input.ConsumeBool();
    Column made;
    made.storage.assign(stride * count + info.size, 0);
    for (std::size_t i = 0; i < (single ? 1 : count); ++i) {
        const std::uint64_t bits = input.ConsumeIntegralInRange(0, 3) != 0
                                       ? static_cast<std::uint64_t>(input.ConsumeIntegralInRange(near_low, near_high))
                                       : input.ConsumeIntegral<std::uint64_t>();
        unsigned char bytes[8];
        std::memcpy(bytes, &bits, 8);  // little-endian host: the low bytes first
        const std::size_t slot = reversed ? count - 1 - i : i;
        for (std::size_t b = 0; b < info.size; ++b) {
            made.storage[slot * stride + b] = bytes[swapped ? info.size - 1 - b : b];
        }
        const std::uint64_t truncated = info.size == 8 ? bits : bits & ((std::uint64_t{1} << (8 * info.size)) - 1);
        __int128 value = truncated;
        if (info.is_signed && info.size < 8 && (truncated >> (8 * info.size - 1)) != 0) {
            value -= static_cast<__int128>(1) << (8 * info.size);
        }
        if (info.is_signed && info.size == 8) value = static_cast<std::int64_t>(bits);
        made.values.push_back(value);
    }
    if (single) made.values.assign(count, made.values.front());
    const unsigned char* first = made.storage.data() + (reversed ? (count - 1) * stride : 0);
    made.column = {first, reversed ? -static_cast<std::ptrdiff_t>(stride) : static_cast<std::ptrdiff_t>(stride),
                   info.type, swapped};
    return made;
}

}  // namespace quorvels_fuzz
