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

// grow_lily_pads(boards[k], frog k) for every k < count whose bit is set in
// `growing`, where bit k of `frogs` is the frog code of board k (only frogs 0
// and 1 grow); count is at most kGrowBlock. The other boards of the block may
// be written with their own cells.
using GrowBlockKernel = void(Board* boards, std::size_t count, std::uint32_t frogs, std::uint32_t growing) noexcept;

// The grow of a block in the given form; every form gives the same boards.
GrowBlockKernel* grow_block_kernel(KernelForm form) noexcept;

// The grow of a block in the form chosen at run time (kernel_forms.h).
void grow_lily_pads_in_block(Board* boards, std::size_t count, std::uint32_t frogs, std::uint32_t growing) noexcept;

}  // namespace quorvels::game::batch
