// The masks of the moves that would change each board.
#pragma once

#include <cstddef>

#include "game/batch/integer_column.h"
#include "game/batch/simd.h"
#include "game/rules/board.h"
#include "game/rules/direction.h"

namespace quorvels::game::batch {

// Bytes of one board's mask: (row, col, dir) at (8 * row + col) * 8 + dir.
inline constexpr std::size_t kMaskBytesPerBoard = kCellCount * kDirectionCount;

// For board i, byte (8 * row + col) * 8 + dir of mask i is 1 where move_frog
// with that player, cell and direction would change the board, else 0.
// Every player value must be 1 or 2.
using LegalMovesKernel = void(const Board* boards, std::size_t count, const IntegerColumn& players,
                              unsigned char* masks) noexcept;

// The masks in the given form; every form gives the same bytes.
LegalMovesKernel* legal_moves_kernel(KernelForm form) noexcept;

// The masks in the form chosen at run time (kernel_forms.h).
void legal_move_masks(const Board* boards, std::size_t count, const IntegerColumn& players,
                      unsigned char* masks) noexcept;

}  // namespace quorvels::game::batch
