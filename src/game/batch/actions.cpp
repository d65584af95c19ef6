#include "game/batch/actions.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "game/batch/grow_masks.h"
#include "game/batch/legal_moves.h"
#include "game/batch/row_masks.h"
#include "game/rules/direction.h"

namespace quorvels::game::batch {
namespace {

constexpr std::size_t kChunk = 256;

constexpr std::uint64_t kColumn0 = 0x0101010101010101u;
constexpr std::uint64_t kColumn7 = 0x8080808080808080u;

IntegerColumn from(const IntegerColumn& column, std::size_t first) noexcept {
    return {column.data + static_cast<std::ptrdiff_t>(first) * column.stride, column.stride, column.type,
            column.byte_swapped};
}

// The cell one step in each direction from cell i: i + this.
constexpr std::array<int, kDirectionCount> kCellShift = [] {
    std::array<int, kDirectionCount> shifts{};
    for (std::size_t d = 0; d < kDirectionCount; ++d) {
        shifts[d] = kBoardSide * kDirectionOffsets[d].row + kDirectionOffsets[d].col;
    }
    return shifts;
}();

// Bit i set where cell i + shift is on the board and set in `targets`.
constexpr std::uint64_t targets_from(std::uint64_t targets, std::size_t direction) noexcept {
    const int shift = kCellShift[direction];
    std::uint64_t found = shift >= 0 ? targets >> shift : targets << -shift;
    if (kDirectionOffsets[direction].col < 0) found &= ~kColumn0;
    if (kDirectionOffsets[direction].col > 0) found &= ~kColumn7;
    return found;
}

// Byte b: the number of bits set in byte b of `bits`.
constexpr std::uint64_t byte_counts(std::uint64_t bits) noexcept {
    bits -= (bits >> 1) & 0x5555555555555555u;
    bits = (bits & 0x3333333333333333u) + ((bits >> 2) & 0x3333333333333333u);
    return (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
}

// Byte b: the sum of bytes 0 to b (no byte may pass 255).
constexpr std::uint64_t running_sums(std::uint64_t bytes) noexcept { return bytes * kEveryByte; }

// How many of the eight running sums are at most `index`: the byte in which
// the index-th item lies.
constexpr unsigned bytes_passed(std::uint64_t sums, unsigned index) noexcept {
    unsigned passed = 0;
    for (unsigned b = 0; b < 8; ++b) passed += static_cast<unsigned>(((sums >> (8 * b)) & 0xFFu) <= index);
    return passed;
}

constexpr unsigned sum_before(std::uint64_t sums, unsigned byte) noexcept {
    return byte == 0 ? 0u : static_cast<unsigned>((sums >> (8 * (byte - 1))) & 0xFFu);
}

// The 8 x 8 bit transpose: bit 8 * i + j goes to bit 8 * j + i.
constexpr std::uint64_t transpose_bits(std::uint64_t x) noexcept {
    std::uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAu;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCu;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0u;
    x ^= t ^ (t << 28);
    return x;
}

// kNthBit[byte][k]: the position of the k-th set bit of byte, lowest first.
constexpr std::array<std::array<std::uint8_t, 8>, 256> kNthBit = [] {
    std::array<std::array<std::uint8_t, 8>, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        unsigned k = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if (((byte >> bit) & 1u) != 0) table[byte][k++] = static_cast<std::uint8_t>(bit);
        }
    }
    return table;
}();

void store_id(IdColumn ids, std::size_t i, std::int16_t id) noexcept {
    std::memcpy(ids.data + static_cast<std::ptrdiff_t>(i) * ids.stride, &id, sizeof id);
}

// The draw of board `index`: kGrowAction as the last of the legal ids.
[[gnu::always_inline]] inline std::int16_t drawn_id(const LegalMoves& moves, DrawStream stream,
                                                   std::uint64_t index) noexcept {
    const unsigned drawn = draw_below(draw_bits(stream, index), moves.count + 1);
    return drawn == moves.count ? kGrowAction : static_cast<std::int16_t>(move_id(moves, drawn));
}

// Calls draw(i, frog) for every board i in [0, count) that `where` leaves in,
// and writes kNoAction for the others.
template <class Draw>
void for_drawn_boards(std::size_t count, const IntegerColumn& players, const IntegerColumn* where, IdColumn ids,
                      Draw&& draw) noexcept {
    std::array<std::int8_t, kChunk> player;
    std::array<std::uint8_t, kChunk> taken;
    for (std::size_t first = 0; first < count; first += kChunk) {
        const std::size_t size = std::min(kChunk, count - first);
        narrow_to_side(players, first, size, player.data());
        if (where != nullptr) {
            read_truth(*where, first, size, taken.data());
        } else {
            std::fill_n(taken.data(), size, std::uint8_t{1});
        }
        for (std::size_t i = 0; i < size; ++i) {
            if (taken[i] == 0) {
                store_id(ids, first + i, kNoAction);
                continue;
            }
            draw(first + i, frog_of(player[i]));
        }
    }
}

}  // namespace

LegalMoves legal_moves_of(const Board& board, Cell frog) noexcept {
    LegalMoves moves{};
    const std::uint64_t frogs = board_cells_equal(board, static_cast<std::uint8_t>(frog));
    if (frogs == 0) return moves;
    const std::uint64_t empty = board_cells_equal(board, static_cast<std::uint8_t>(Cell::Empty));
    std::uint64_t per_row = 0;
    for (std::size_t d = 0; d < kDirectionCount; ++d) {
        moves.by_direction[d] = frogs & targets_from(empty, d);
        // At most 64 a row: the byte sums cannot carry.
        per_row += byte_counts(moves.by_direction[d]);
    }
    // A move joins a frog to an empty neighbour, and no two moves share a
    // pair of neighbours: at most 210 in all, so the running sums fit bytes.
    moves.row_totals = running_sums(per_row);
    moves.count = static_cast<unsigned>(moves.row_totals >> 56);
    return moves;
}

unsigned move_id(const LegalMoves& moves, unsigned index) noexcept {
    const unsigned row = bytes_passed(moves.row_totals, index);
    index -= sum_before(moves.row_totals, row);
    // Byte dir bit col, transposed to byte col bit dir: the row's ids in order.
    std::uint64_t by_direction = 0;
    for (std::size_t d = 0; d < kDirectionCount; ++d) {
        by_direction |= ((moves.by_direction[d] >> (8 * row)) & 0xFFu) << (8 * d);
    }
    const std::uint64_t by_cell = transpose_bits(by_direction);
    const std::uint64_t cell_totals = running_sums(byte_counts(by_cell));
    const unsigned col = bytes_passed(cell_totals, index);
    index -= sum_before(cell_totals, col);
    const unsigned dir = kNthBit[(by_cell >> (8 * col)) & 0xFFu][index];
    return 64 * row + 8 * col + dir;
}

void legal_action_masks(const Board* boards, std::size_t count, const IntegerColumn& players,
                        unsigned char* masks) noexcept {
    // A block of masks made in the cache, then laid out with the grow byte.
    constexpr std::size_t kBlock = 16;
    alignas(16) unsigned char block[kBlock * kMaskBytesPerBoard];
    for (std::size_t first = 0; first < count; first += kBlock) {
        const std::size_t size = std::min(kBlock, count - first);
        legal_move_masks(boards + first, size, from(players, first), block);
        unsigned char* out = masks + first * kActionCount;
        for (std::size_t i = 0; i < size; ++i, out += kActionCount) {
            std::memcpy(out, block + i * kMaskBytesPerBoard, kMaskBytesPerBoard);
            out[kMaskBytesPerBoard] = 1;
        }
    }
}

void sample_action_ids(const Board* boards, std::size_t count, const IntegerColumn& players,
                       const IntegerColumn* where, DrawStream stream, IdColumn ids) noexcept {
    for_drawn_boards(count, players, where, ids, [&](std::size_t i, Cell frog) {
        store_id(ids, i, drawn_id(legal_moves_of(boards[i], frog), stream, i));
    });
}

void random_steps(Board* boards, std::size_t count, const IntegerColumn& players, const IntegerColumn* where,
                  DrawStream stream, IdColumn ids) noexcept {
    for_drawn_boards(count, players, where, ids, [&](std::size_t i, Cell frog) {
        Board& board = boards[i];
        const std::int16_t id = drawn_id(legal_moves_of(board, frog), stream, i);
        store_id(ids, i, id);
        if (id == kGrowAction) {
            grow_lily_pads_by_masks(board, frog);
        } else {
            // A legal move: its target is on the board and empty.
            const auto cell = static_cast<unsigned>(id) >> 3;
            const int target = static_cast<int>(cell) + kCellShift[static_cast<unsigned>(id) & 7u];
            board.cells[static_cast<std::size_t>(target)] = frog;
        }
    });
}

}  // namespace quorvels::game::batch
