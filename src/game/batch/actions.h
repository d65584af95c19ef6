// Flat action ids over many boards: the (n, 513) masks of the legal ids, and
// the uniform draw among them, taken alone or applied at once. An id is
// 64 * row + 8 * col + dir for a move, kGrowAction for the grow.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/batch/integer_column.h"
#include "game/batch/random_draw.h"
#include "game/batch/simd.h"
#include "game/rules/board.h"

namespace quorvels::game::batch {

inline constexpr std::size_t kActionCount = 513;
inline constexpr std::int16_t kGrowAction = 512;
// The id of a board that a call skipped.
inline constexpr std::int16_t kNoAction = -1;

struct IdColumn {
    unsigned char* data;  // int16 in this machine's byte order
    std::ptrdiff_t stride;
};

// Row i of `masks` (kActionCount bytes from masks + i * kActionCount): bytes
// 0 to 511 the mask of legal_move_masks for board i, byte 512 one. Every
// player value must be 1 or 2.
void legal_action_masks(const Board* boards, std::size_t count, const IntegerColumn& players,
                        unsigned char* masks) noexcept;

// For each board i where `where` (null: every board) is non-zero, one id
// drawn uniformly among its legal ids, the grow included: with k of them,
// index draw_below(draw_bits(stream, i), k) among the moves in the order of
// move_id (move_bits.h), the grow after them. kNoAction for the other boards.
// Every player value must be 1 or 2.
void sample_action_ids(const Board* boards, std::size_t count, const IntegerColumn& players, const IntegerColumn* where,
                       DrawStream stream, IdColumn ids) noexcept;

// The same draw, applied to each board drawn for.
void random_steps(Board* boards, std::size_t count, const IntegerColumn& players, const IntegerColumn* where,
                  DrawStream stream, IdColumn ids) noexcept;

// The three in a given form, or null for a form that is not compiled; every
// form gives the same bytes, ids and boards. The functions above run the form
// of kernel_forms.h's run-time table.
using LegalActionsKernel = void(const Board* boards, std::size_t count, const IntegerColumn& players,
                                unsigned char* masks) noexcept;
using SampleActionsKernel = void(const Board* boards, std::size_t count, const IntegerColumn& players,
                                 const IntegerColumn* where, DrawStream stream, IdColumn ids) noexcept;
using RandomStepsKernel = void(Board* boards, std::size_t count, const IntegerColumn& players,
                               const IntegerColumn* where, DrawStream stream, IdColumn ids) noexcept;
LegalActionsKernel* legal_actions_kernel(KernelForm form) noexcept;
SampleActionsKernel* sample_actions_kernel(KernelForm form) noexcept;
RandomStepsKernel* random_steps_kernel(KernelForm form) noexcept;

}  // namespace quorvels::game::batch
