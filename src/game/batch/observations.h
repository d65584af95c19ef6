// What a learner reads off each board: one-hot planes from a player's side,
// the number of cells holding each code, and whether the player can still
// change the board. Runs no Python and may run without the interpreter lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/batch/integer_column.h"
#include "game/batch/simd.h"
#include "game/rules/board.h"

namespace quorvels::game::batch {

// The planes of one board, in this order, each 64 values in cell order: the
// player's own frogs, the other player's frogs, lily pads, empty cells.
inline constexpr std::size_t kPlaneCount = 4;
inline constexpr std::size_t kPlaneValuesPerBoard = kPlaneCount * kCellCount;

// The codes 0 to 3 that counts cover, one int32 each per board.
inline constexpr std::size_t kCodeCount = 4;

enum class PlaneValue : std::uint8_t {
    Float32,  // 1.0f or 0.0f, in this machine's byte order
    Byte,     // 1 or 0
};

// For board i, value plane * 64 + cell of block i is 1 where that cell holds
// the code of `plane` as seen by player i, else 0; a byte outside 0 to 3 is 0
// in every plane. `out` needs no alignment. Every player value must be 1 or 2.
void observation_planes(const Board* boards, std::size_t count, const IntegerColumn& players, PlaneValue value,
                        unsigned char* out) noexcept;

// For board i, the native int32 at out + 16 * i + 4 * code is the number of
// its cells holding `code`, for codes 0 to 3. `out` needs no alignment.
void cell_counts(const Board* boards, std::size_t count, unsigned char* out) noexcept;

// For board i, out[i * stride] is 1 where some move or the grow of player i
// would change a cell, else 0. Every player value must be 1 or 2. Runs the
// form of kernel_forms.h's run-time table.
void changeable_boards(const Board* boards, std::size_t count, const IntegerColumn& players, unsigned char* out,
                       std::ptrdiff_t stride) noexcept;

using ChangeableKernel = void(const Board* boards, std::size_t count, const IntegerColumn& players, unsigned char* out,
                              std::ptrdiff_t stride) noexcept;

// changeable_boards in `form`, or null for a form that is not compiled.
ChangeableKernel* changeable_kernel(KernelForm form) noexcept;

}  // namespace quorvels::game::batch
