#include "game/batch/grow_masks.h"

#include <array>

#include "game/batch/row_masks.h"

namespace quorvels::game::batch {
namespace {

// The frogs of one row that grow, given the row's frogs that were not covered
// from the row above: walking left to right, a frog grows unless the frog just
// left of it grew and covered it.
constexpr std::array<std::uint8_t, 256> kGrownInRow = [] {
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

}  // namespace

// A frog grows exactly when no frog that grew before it in the sweep is its
// neighbour; those lie on its own row to its left or on the row above, and a
// frog that grew is never covered afterwards. So the frogs that grow follow
// row by row from the row above, and every other cell next to one of them
// becomes a lily pad.
void grow_lily_pads_by_masks(Board& board, Cell frog) noexcept {
    Rows rows = load_rows(board);
    const RowMasks frogs = cell_masks(rows, static_cast<std::uint8_t>(frog));
    std::uint8_t any = 0;
    for (std::uint8_t mask : frogs) any |= mask;
    if (any == 0) return;

    std::array<std::uint8_t, kBoardSide + 2> reach{};  // grown frogs with their row neighbours, one row of margin each side
    RowMasks grown;
    std::uint8_t above = 0;
    for (std::size_t r = 0; r < grown.size(); ++r) {
        grown[r] = kGrownInRow[frogs[r] & static_cast<std::uint8_t>(~with_row_neighbours(above))];
        above = grown[r];
        reach[r + 1] = with_row_neighbours(grown[r]);
    }
    constexpr std::uint64_t kLilyPads = kEveryByte * static_cast<std::uint8_t>(Cell::LilyPad);
    for (std::size_t r = 0; r < grown.size(); ++r) {
        const auto lily = static_cast<std::uint8_t>((reach[r] | reach[r + 1] | reach[r + 2]) & ~grown[r]);
        if (lily == 0) continue;
        const std::uint64_t covered = spread_to_bytes(lily);
        store_row(board, static_cast<int>(r), (rows[r] & ~covered) | (kLilyPads & covered));
    }
}

}  // namespace quorvels::game::batch
