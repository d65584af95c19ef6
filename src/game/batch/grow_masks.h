// The grow sweep in its mask form, on blocks of boards: the same result as
// grow_lily_pads for every board, any byte in any cell, computed on 8-bit row
// masks instead of visiting the cells one by one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/batch/simd.h"
#include "game/rules/board.h"

namespace quorvels::game::batch {

// grow_lily_pads on one board, in the mask form of every kernel form.
void grow_lily_pads_by_masks(Board& board, Cell frog) noexcept;

// Boards that grow together: one byte lane each in a 16-byte vector.
inline constexpr std::size_t kGrowBlock = 16;

// grow_lily_pads(*boards[k], frog code frogs[k]) for every k < count, where
// count is at most kGrowBlock and each frog code is 0 or 1 (only frogs grow);
// the boards are distinct.
using GrowBlockKernel = void(Board* const* boards, const std::uint8_t* frogs, std::size_t count) noexcept;

// The grow of a block in the given form; every form gives the same boards.
GrowBlockKernel* grow_block_kernel(KernelForm form) noexcept;

// The grow of a block in the form chosen at run time (kernel_forms.h).
void grow_lily_pads_in_block(Board* const* boards, const std::uint8_t* frogs, std::size_t count) noexcept;

}  // namespace quorvels::game::batch
