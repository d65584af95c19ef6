#include "game/batch/legal_moves.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "game/batch/row_masks.h"

namespace quorvels::game::batch {
namespace {

constexpr std::size_t kChunk = 256;
constexpr std::uint64_t kColumn0 = 0x0101010101010101u;
constexpr std::uint64_t kColumn7 = 0x8080808080808080u;

std::uint64_t board_mask(const RowMasks& rows) noexcept {
    std::uint64_t mask = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) mask |= std::uint64_t{rows[r]} << (8 * r);
    return mask;
}

// Bit i set where cell i + 8 * row offset + col offset is on the board and
// set in `targets`: moving from a column-0 cell to the left, or from a
// column-7 cell to the right, would leave the board.
std::uint64_t target_in(std::uint64_t targets, Offset step) noexcept {
    const int shift = kBoardSide * step.row + step.col;
    std::uint64_t found = shift >= 0 ? targets >> shift : targets << -shift;
    if (step.col < 0) found &= ~kColumn0;
    if (step.col > 0) found &= ~kColumn7;
    return found;
}

// A move changes the board exactly when move_frog's three conditions hold:
// an own frog on the cell, the target on the board, the target Empty.
void board_legal_moves(const Board& board, Cell frog, unsigned char* out) noexcept {
    const Rows rows = load_rows(board);
    const std::uint64_t frogs = board_mask(cell_masks(rows, static_cast<std::uint8_t>(frog)));
    if (frogs == 0) {
        std::memset(out, 0, kMaskBytesPerBoard);
        return;
    }
    const std::uint64_t empty = board_mask(cell_masks(rows, static_cast<std::uint8_t>(Cell::Empty)));
    std::array<std::uint64_t, kDirectionCount> by_direction;
    for (std::size_t d = 0; d < by_direction.size(); ++d) {
        by_direction[d] = frogs & target_in(empty, kDirectionOffsets[d]);
    }
    for (int r = 0; r < kBoardSide; ++r) {
        // Byte d holds row r of direction d's mask; bit c of every byte is then column c.
        std::uint64_t row_by_direction = 0;
        for (std::size_t d = 0; d < by_direction.size(); ++d) {
            row_by_direction |= ((by_direction[d] >> (8 * r)) & 0xFFu) << (8 * d);
        }
        for (int c = 0; c < kBoardSide; ++c) {
            const std::uint64_t cell = to_row_order((row_by_direction >> c) & kEveryByte);
            std::memcpy(out + static_cast<std::size_t>(r * kBoardSide + c) * kDirectionCount, &cell, sizeof cell);
        }
    }
}

}  // namespace

void legal_move_masks(const Board* boards, std::size_t count, const IntegerColumn& players,
                      unsigned char* masks) noexcept {
    std::array<std::int8_t, kChunk> player;
    for (std::size_t first = 0; first < count; first += kChunk) {
        const std::size_t size = std::min(kChunk, count - first);
        narrow_to_side(players, first, size, player.data());
        for (std::size_t i = 0; i < size; ++i) {
            board_legal_moves(boards[first + i], frog_of(player[i]), masks + (first + i) * kMaskBytesPerBoard);
        }
    }
}

}  // namespace quorvels::game::batch
