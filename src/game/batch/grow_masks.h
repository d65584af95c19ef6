// The grow sweep in its mask form, on one board and on blocks of boards: the
// same result as grow_lily_pads for every board, any byte in any cell,
// computed on 8-bit row masks instead of visiting the cells one by one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "game/batch/move_bits.h"
#include "game/batch/row_masks.h"
#include "game/batch/simd.h"
#include "game/rules/board.h"

namespace quorvels::game::batch {

// The frogs of one row that grow, given the row's frogs that were not covered
// from the row above: walking left to right, a frog grows unless the frog just
// left of it grew and covered it.
inline constexpr std::array<std::uint8_t, 256> kGrownInRow = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned frogs = 0; frogs < 256; ++frogs) {
        unsigned grown = 0;
        for (unsigned col = 0; col < 8; ++col) {
            const bool covered = col > 0 && ((grown >> (col - 1)) & 1u) != 0;
            if (((frogs >> col) & 1u) != 0 && !covered) grown |= 1u << col;
        }
        table[frogs] = static_cast<std::uint8_t>(grown);
    }
    return table;
}();

// grow_lily_pads on one board. A frog grows exactly when no frog that grew
// before it in the sweep is its neighbour; those lie on its own row to its
// left or on the row above, and a frog that grew is never covered
// afterwards. So the frogs that grow follow row by row from the row above,
// and every other cell next to one of them becomes a lily pad.
template <KernelForm kForm>
[[gnu::always_inline]] inline void grow_lily_pads_by_masks(Board& board, Cell frog) noexcept {
    const std::uint64_t frog_cells = cells_equal<kForm>(board, static_cast<std::uint8_t>(frog));
    if (frog_cells == 0) return;
    std::array<std::uint8_t, kBoardSide + 2>
        reach{};  // grown frogs with their row neighbours, one row of margin each side
    RowMasks grown;
    std::uint8_t above = 0;
    for (std::size_t r = 0; r < grown.size(); ++r) {
        const auto frogs = static_cast<std::uint8_t>(frog_cells >> (8 * r));
        grown[r] = kGrownInRow[frogs & static_cast<std::uint8_t>(~with_row_neighbours(above))];
        above = grown[r];
        reach[r + 1] = with_row_neighbours(grown[r]);
    }
    constexpr std::uint64_t kLilyPads = kEveryByte * static_cast<std::uint8_t>(Cell::LilyPad);
    for (std::size_t r = 0; r < grown.size(); ++r) {
        const auto lily = static_cast<std::uint8_t>((reach[r] | reach[r + 1] | reach[r + 2]) & ~grown[r]);
        if (lily == 0) continue;
        const std::uint64_t covered = spread_to_bytes(lily);
        const std::uint64_t row = load_row(board, static_cast<int>(r));
        store_row(board, static_cast<int>(r), (row & ~covered) | (kLilyPads & covered));
    }
}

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
