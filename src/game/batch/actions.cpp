#include "game/batch/actions.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "game/batch/byte_vectors.h"
#include "game/batch/grow_masks.h"
#include "game/batch/legal_moves.h"
#include "game/batch/player_frogs.h"
#include "game/batch/row_masks.h"
#include "game/rules/direction.h"

namespace quorvels::game::batch {
namespace {

constexpr std::size_t kChunk = 256;

constexpr std::uint64_t kColumn0 = 0x0101010101010101u;
constexpr std::uint64_t kColumn7 = 0x8080808080808080u;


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

// Bit 8 * row + col set where that cell holds `code`: with SSE2 compares
// wherever x86-64 runs, since SSE2 is part of it.
inline std::uint64_t cells_of(const Board& board, std::uint8_t code) noexcept {
#if QUORVELS_X86_KERNELS
    return board_cells_equal_sse2(board, code);
#else
    return board_cells_equal(board, code);
#endif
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

// The id that `bits` draw: kGrowAction as the last of the legal ids.
[[gnu::always_inline]] inline std::int16_t drawn_id(const LegalMoves& moves, std::uint64_t bits) noexcept {
    const unsigned drawn = draw_below(bits, moves.count + 1);
    return drawn == moves.count ? kGrowAction : static_cast<std::int16_t>(move_id(moves, drawn));
}

// Calls draw(i, frog, bits) for every board i in [0, count) that `where`
// leaves in, and writes kNoAction for the others.
template <class Draw>
void for_drawn_boards(std::size_t count, const IntegerColumn& players, const IntegerColumn* where, DrawStream stream,
                      IdColumn ids, Draw&& draw) noexcept {
    std::array<std::int8_t, kChunk> player;
    std::array<std::uint8_t, kChunk> taken;
    std::array<std::uint64_t, kChunk> bits;
    for (std::size_t first = 0; first < count; first += kChunk) {
        const std::size_t size = std::min(kChunk, count - first);
        narrow_to_side(players, first, size, player.data());
        if (where != nullptr) {
            read_truth(*where, first, size, taken.data());
        } else {
            std::fill_n(taken.data(), size, std::uint8_t{1});
        }
        // A loop of its own, free of the boards: the blocks of the
        // generator then overlap one another.
        static_assert(kChunk % 2 == 0, "a chunk starts at an even board: its pairs are the generator's");
        for (std::size_t i = 0; i < size; i += 2) {
            const DrawPair pair = draw_pair(stream, (first + i) >> 1);
            bits[i] = pair.even;
            bits[i + 1] = pair.odd;  // unused past an odd count, which leaves room in the chunk
        }
        for (std::size_t i = 0; i < size; ++i) {
            if (taken[i] == 0) {
                store_id(ids, first + i, kNoAction);
                continue;
            }
            draw(first + i, frog_of(player[i]), bits[i]);
        }
    }
}

}  // namespace

LegalMoves legal_moves_of(const Board& board, Cell frog) noexcept {
    LegalMoves moves;
    const std::uint64_t frogs = cells_of(board, static_cast<std::uint8_t>(frog));
    // Two reads of the cells, which a caller's thread may write between them:
    // a cell seen as both would break the bound on the count below.
    const std::uint64_t empty = cells_of(board, static_cast<std::uint8_t>(Cell::Empty)) & ~frogs;
    for (std::size_t d = 0; d < kDirectionCount; ++d) moves.by_direction[d] = frogs & targets_from(empty, d);
    // The eight counts two words at a time.
    std::uint64_t totals = 0;
    for (std::size_t pair = 0; pair < kDirectionCount / 2; ++pair) {
        Words2 bits = {moves.by_direction[2 * pair], moves.by_direction[2 * pair + 1]};
        bits -= (bits >> 1) & 0x5555555555555555u;
        bits = (bits & 0x3333333333333333u) + ((bits >> 2) & 0x3333333333333333u);
        bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
        bits += bits >> 8;
        bits += bits >> 16;
        bits += bits >> 32;
        bits &= 0xFFu;
        totals |= (bits[0] << (16 * pair)) | (bits[1] << (16 * pair + 8));
    }
    // A move joins a frog to an empty neighbour, and no two moves share a
    // pair of neighbours: at most 210 in all, so the running sums fit bytes.
    moves.direction_totals = running_sums(totals);
    moves.count = static_cast<unsigned>(moves.direction_totals >> 56);
    return moves;
}

unsigned move_id(const LegalMoves& moves, unsigned index) noexcept {
    const unsigned dir = bytes_passed(moves.direction_totals, index);
    index -= sum_before(moves.direction_totals, dir);
    const std::uint64_t cell_totals = running_sums(byte_counts(moves.by_direction[dir]));
    const unsigned row = bytes_passed(cell_totals, index);
    index -= sum_before(cell_totals, row);
    const unsigned col = kNthBit[(moves.by_direction[dir] >> (8 * row)) & 0xFFu][index];
    return 64 * row + 8 * col + dir;
}

namespace {

#if !QUORVELS_X86_KERNELS
// An 8 x 8 byte transpose in words: byte r of word d becomes byte d of word r.
inline void transpose_bytes(std::uint64_t (&words)[8]) noexcept {
    constexpr std::uint64_t kMasks[3] = {0x00FF00FF00FF00FFu, 0x0000FFFF0000FFFFu, 0x00000000FFFFFFFFu};
    for (unsigned level = 0; level < 3; ++level) {
        const unsigned width = 8u << level;  // bits
        const unsigned apart = 1u << level;  // words
        for (unsigned j = 0; j < 8; ++j) {
            if ((j & apart) != 0) continue;
            const std::uint64_t swapped = ((words[j] >> width) ^ words[j + apart]) & kMasks[level];
            words[j + apart] ^= swapped;
            words[j] ^= swapped << width;
        }
    }
}
#endif

// One board's row of the masks: its 512 move bytes, as legal_move_masks
// makes them, then the grow byte.
void board_legal_actions(const Board& board, Cell frog, unsigned char* out) noexcept {
    const std::uint64_t frogs = cells_of(board, static_cast<std::uint8_t>(frog));
    const std::uint64_t empty = cells_of(board, static_cast<std::uint8_t>(Cell::Empty));
    // Word r: row r of each direction's moves, byte d for direction d.
    alignas(16) std::uint64_t rows[8];
#if QUORVELS_X86_KERNELS
    __m128i by_direction[kDirectionCount];
    for (std::size_t d = 0; d < kDirectionCount; ++d) {
        by_direction[d] = _mm_cvtsi64_si128(static_cast<long long>(frogs & targets_from(empty, d)));
    }
    __m128i transposed[4];
    transpose_8x8_bytes(by_direction, transposed);
    for (std::size_t j = 0; j < 4; ++j) _mm_store_si128(reinterpret_cast<__m128i*>(rows) + j, transposed[j]);
#else
    for (std::size_t d = 0; d < kDirectionCount; ++d) rows[d] = frogs & targets_from(empty, d);
    transpose_bytes(rows);
#endif
    const Bytes16 ones = Bytes16{} + 1;
    for (std::size_t r = 0; r < 8; ++r) {
        const Bytes16 both = reinterpret_cast<Bytes16>(Words2{rows[r], rows[r]});
        for (std::size_t k = 0; k < 4; ++k, out += 16) {
            // Cells (r, 2k) and (r, 2k + 1): bits 2k and 2k + 1 of each direction's byte.
            const Bytes16 bits = both & kColumnPairs[k];
            store16<false>(out, bits < ones ? bits : ones);
        }
    }
    *out = 1;
}

}  // namespace

void legal_action_masks(const Board* boards, std::size_t count, const IntegerColumn& players,
                        unsigned char* masks) noexcept {
    // Rows of 513 bytes leave 15 of 16 boards unaligned, so they are written
    // with plain stores: streaming them from an aligned copy in the frame
    // measured slower than the reads of the destination it saves.
    for_each_frog(players, count, [&](std::size_t i, Cell frog) {
        board_legal_actions(boards[i], frog, masks + i * kActionCount);
    });
}

void sample_action_ids(const Board* boards, std::size_t count, const IntegerColumn& players,
                       const IntegerColumn* where, DrawStream stream, IdColumn ids) noexcept {
    for_drawn_boards(count, players, where, stream, ids, [&](std::size_t i, Cell frog, std::uint64_t bits) {
        store_id(ids, i, drawn_id(legal_moves_of(boards[i], frog), bits));
    });
}

void random_steps(Board* boards, std::size_t count, const IntegerColumn& players, const IntegerColumn* where,
                  DrawStream stream, IdColumn ids) noexcept {
    for_drawn_boards(count, players, where, stream, ids, [&](std::size_t i, Cell frog, std::uint64_t bits) {
        Board& board = boards[i];
        const std::int16_t id = drawn_id(legal_moves_of(board, frog), bits);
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
