// The frog of each board's player, for the batched kernels that read one
// player per board: the values were checked to be 1 or 2 before the kernel
// runs.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "game/batch/integer_column.h"
#include "game/rules/board.h"

namespace quorvels::game::batch {

// Calls visit(i, frog) for every board i, `frog` the frog code of player i;
// a single value for every board (stride 0) is read once, so that the
// compiler can take what depends on it out of the loop.
template <class Visit>
[[gnu::always_inline]] inline void for_each_frog(const IntegerColumn& players, std::size_t count,
                                                 Visit&& visit) noexcept {
    // Values narrowed a chunk at a time into the frame: no allocation.
    constexpr std::size_t kChunk = 256;
    std::array<std::int8_t, kChunk> player;
    if (players.stride == 0) {
        narrow_to_side(players, 0, 1, player.data());
        const Cell frog = frog_of(player[0]);
        for (std::size_t i = 0; i < count; ++i) visit(i, frog);
        return;
    }
    // int64 columns, the common case, are read as they are: every value was
    // 1 or 2 when checked. Unsigned, so that a value that a racing writer
    // changed since turns into some byte, not an overflow.
    if (players.type == IntegerType::I64 && !players.byte_swapped) {
        const unsigned char* at = players.data;
        for (std::size_t i = 0; i < count; ++i, at += players.stride) {
            std::uint64_t value;
            std::memcpy(&value, at, sizeof value);
            visit(i, static_cast<Cell>(static_cast<std::uint8_t>(value - 1u)));
        }
        return;
    }
    for (std::size_t first = 0; first < count; first += kChunk) {
        const std::size_t size = std::min(kChunk, count - first);
        narrow_to_side(players, first, size, player.data());
        for (std::size_t i = 0; i < size; ++i) visit(first + i, frog_of(player[i]));
    }
}

}  // namespace quorvels::game::batch
