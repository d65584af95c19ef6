// The bit words of one board that the batched kernels are built on, in every
// kernel form: the cells that hold a code, and the moves that change the
// board for a frog, with what the kernels make of those (whether the board
// can change, the 512 mask bytes, the moves in the order of the draws). Bit 8 * row + col of a word stands
// for cell (row, col). All of it is inline, so that a kernel compiled in a
// form (kernel_forms.h) takes it into its own loop; the AVX2 parts are
// functions compiled for AVX2, which inline only into code compiled for it.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "game/batch/byte_vectors.h"
#include "game/batch/row_masks.h"
#include "game/batch/simd.h"
#include "game/rules/board.h"
#include "game/rules/direction.h"

namespace quorvels::game::batch {

inline constexpr std::uint64_t kColumn0 = 0x0101010101010101u;
inline constexpr std::uint64_t kColumn7 = 0x8080808080808080u;

// The cell one step in each direction from cell i: i + this.
inline constexpr std::array<int, kDirectionCount> kCellShift = [] {
    std::array<int, kDirectionCount> shifts{};
    for (std::size_t d = 0; d < kDirectionCount; ++d) {
        shifts[d] = kBoardSide * kDirectionOffsets[d].row + kDirectionOffsets[d].col;
    }
    return shifts;
}();

// Bit i set where the cell one step in `direction` from cell i is on the
// board and set in `targets`: a step left from column 0, or right from
// column 7, would leave the board.
constexpr std::uint64_t targets_from(std::uint64_t targets, std::size_t direction) noexcept {
    const int shift = kCellShift[direction];
    std::uint64_t found = shift >= 0 ? targets >> shift : targets << -shift;
    if (kDirectionOffsets[direction].col < 0) found &= ~kColumn0;
    if (kDirectionOffsets[direction].col > 0) found &= ~kColumn7;
    return found;
}

// Every cell one step from one of `cells`: targets_from(cells, d) over the
// eight directions, in fewer operations.
constexpr std::uint64_t neighbours(std::uint64_t cells) noexcept {
    const std::uint64_t across = ((cells << 1) & ~kColumn0) | ((cells >> 1) & ~kColumn7);
    const std::uint64_t rows = cells | across;
    return across | (rows << 8) | (rows >> 8);
}

// --- The cells that hold a code -----------------------------------------

// Each byte of a compare keeps its column's bit, and the eight bytes of a
// row, distinct bits, fold into the row's mask.
inline std::uint64_t cells_equal_portable(const Board& board, std::uint8_t code) noexcept {
    constexpr Bytes16 kColumnBits = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    // Lane 0: rows 0, 2, 4 and 6 in bytes 0, 2, 4 and 6; lane 1: the odd rows.
    Words2 spread = {0, 0};
    for (std::size_t pair = 0; pair < kCellCount / sizeof(Bytes16); ++pair) {
        const Bytes16 cells =
            load16(reinterpret_cast<const unsigned char*>(board.cells.data()) + pair * sizeof(Bytes16));
        Words2 bits = reinterpret_cast<Words2>(static_cast<Bytes16>(cells == code) & kColumnBits);
        bits |= bits >> 32;
        bits |= bits >> 16;
        bits |= bits >> 8;
        spread |= (bits & 0xFFu) << (16 * pair);
    }
    return spread[0] | spread[1] << 8;
}

#if QUORVELS_X86_KERNELS

// Bit i set where byte i of the 16 or 32 cells from `cells` on holds `code`.
inline std::uint32_t part_equal_sse2(const Cell* cells, std::uint8_t code) noexcept {
    const __m128i part = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(part, _mm_set1_epi8(static_cast<char>(code)))));
}

[[gnu::target("avx2")]] inline std::uint32_t part_equal_avx2(const Cell* cells, std::uint8_t code) noexcept {
    const __m256i part = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cells));
    return static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(part, _mm256_set1_epi8(static_cast<char>(code)))));
}

// The board as parts of kPart cells, each compared by part_equal.
template <std::size_t kPart, auto part_equal>
[[gnu::always_inline]] inline std::uint64_t cells_equal_by_parts(const Board& board, std::uint8_t code) noexcept {
    std::uint64_t cells = 0;
    for (std::size_t at = 0; at < kCellCount; at += kPart) {
        cells |= std::uint64_t{part_equal(board.cells.data() + at, code)} << at;
    }
    return cells;
}

#endif

// The cells of `board` that hold `code`, any byte in any cell.
template <KernelForm kForm>
[[gnu::always_inline]] inline std::uint64_t cells_equal(const Board& board, std::uint8_t code) noexcept {
#if QUORVELS_X86_KERNELS
    if constexpr (kForm == KernelForm::Avx2) return cells_equal_by_parts<32, part_equal_avx2>(board, code);
    if constexpr (kForm == KernelForm::Sse2) return cells_equal_by_parts<16, part_equal_sse2>(board, code);
#endif
    return cells_equal_portable(board, code);
}

// --- The moves that change a board ----------------------------------------

// Word dir: bit 8 * row + col set where move_frog with that cell and
// direction would change the board (an own frog on the cell, the target on
// the board and Empty).
using MoveBits = std::array<std::uint64_t, kDirectionCount>;

template <KernelForm kForm>
[[gnu::always_inline]] inline MoveBits move_bits(const Board& board, Cell frog) noexcept {
    // The empty cells first: the frogs' compare waits for the frog's code.
    const std::uint64_t empty_cells = cells_equal<kForm>(board, static_cast<std::uint8_t>(Cell::Empty));
    const std::uint64_t frogs = cells_equal<kForm>(board, static_cast<std::uint8_t>(frog));
    // Two reads of the cells, which a caller's thread may write between them:
    // a cell seen as both would let two moves share a pair of cells, and the
    // count of moves pass its bound (LegalMoves).
    const std::uint64_t empty = empty_cells & ~frogs;
    MoveBits moves;
    for (std::size_t d = 0; d < kDirectionCount; ++d) moves[d] = frogs & targets_from(empty, d);
    return moves;
}

// Whether some move or the grow of `frog`'s player would change the board. A
// move changes the board only from an own frog to an Empty neighbour, and
// then the grow changes it too: that frog either grows and covers the Empty
// cell, or an earlier frog covers it. So the grow decides. It changes a cell
// exactly when some own frog has a neighbour that is not a lily pad: a frog
// that grows covers that neighbour (never another frog that grows, as those
// are never neighbours), and a frog that does not grow is covered itself;
// every cell that the grow covers is a neighbour of a frog that grew.
template <KernelForm kForm>
[[gnu::always_inline]] inline bool can_change(const Board& board, Cell frog) noexcept {
    // The lily pads first: the frogs' compare waits for the frog's code.
    const std::uint64_t lily_pads = cells_equal<kForm>(board, static_cast<std::uint8_t>(Cell::LilyPad));
    const std::uint64_t own = cells_equal<kForm>(board, static_cast<std::uint8_t>(frog));
    return (neighbours(own) & ~lily_pads) != 0;
}

// The moves by row: pair j holds rows 2j and 2j + 1, and byte d of row r (in
// storage order) is row r of word d, bit c for column c.
using MoveRowPairs = std::array<Words2, kBoardSide / 2>;

template <KernelForm kForm>
[[gnu::always_inline]] inline MoveRowPairs move_rows(const MoveBits& moves) noexcept {
    MoveRowPairs pairs;
#if QUORVELS_X86_KERNELS
    if constexpr (kForm != KernelForm::Portable) {
        __m128i by_direction[kDirectionCount];
        for (std::size_t d = 0; d < kDirectionCount; ++d) {
            by_direction[d] = _mm_cvtsi64_si128(static_cast<long long>(moves[d]));
        }
        __m128i rows[4];
        transpose_8x8_bytes(by_direction, rows);
        for (std::size_t j = 0; j < pairs.size(); ++j) pairs[j] = reinterpret_cast<Words2>(rows[j]);
        return pairs;
    }
#endif
    Rows rows = moves;
    transpose_bytes(rows);
    for (std::size_t j = 0; j < pairs.size(); ++j) {
        pairs[j] = Words2{to_row_order(rows[2 * j]), to_row_order(rows[2 * j + 1])};
    }
    return pairs;
}

// The 512 mask bytes of `moves` from `out` on: byte (8 * row + col) * 8 + dir
// is 1 where bit 8 * row + col of word dir is set, else 0. With Streaming,
// `out` must be 16-byte aligned (store16).
template <KernelForm kForm, bool Streaming = false>
[[gnu::always_inline]] inline void store_move_mask(const MoveBits& moves, unsigned char* out) noexcept {
    for (const Words2 pair : move_rows<kForm>(moves)) {
        // A row beside itself shifted by one: bit 2k of each byte of the two
        // lanes is then column 2k, and column 2k + 1, of that direction.
        const Words2 halved = pair >> 1;
        for (const Words2 row :
             {__builtin_shufflevector(pair, halved, 0, 2), __builtin_shufflevector(pair, halved, 1, 3)}) {
            for (unsigned k = 0; k < 4; ++k, out += sizeof(Words2)) {
                store16<Streaming>(out, reinterpret_cast<Bytes16>((row >> (2 * k)) & kEveryByte));
            }
        }
    }
}

// --- The moves in the order of the draws ----------------------------------

// The moves of a board by direction, then by cell. A move joins a frog to an
// empty neighbour, and no two moves share a pair of neighbours: at most 210
// in all, so that the running sums fit bytes.
struct LegalMoves {
    MoveBits bits;
    std::uint64_t direction_totals;  // byte d: the moves in directions 0 to d
    unsigned count;
};

// Byte b: the number of bits set in byte b of each word.
template <class Word>
constexpr Word byte_counts(Word bits) noexcept {
    bits -= (bits >> 1) & 0x5555555555555555u;
    bits = (bits & 0x3333333333333333u) + ((bits >> 2) & 0x3333333333333333u);
    return (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
}

// Each lane's eight bytes summed, in its low byte (the sum below 256).
template <KernelForm kForm>
[[gnu::always_inline]] inline Words2 lane_sums(Words2 bytes) noexcept {
#if QUORVELS_X86_KERNELS
    if constexpr (kForm != KernelForm::Portable) {
        return reinterpret_cast<Words2>(_mm_sad_epu8(reinterpret_cast<__m128i>(bytes), _mm_setzero_si128()));
    }
#endif
    bytes += bytes >> 32;
    bytes += bytes >> 16;
    bytes += bytes >> 8;
    return bytes & 0xFFu;
}

// Byte d: the number of moves in direction d.
template <KernelForm kForm>
[[gnu::always_inline]] inline std::uint64_t direction_counts(const MoveBits& moves) noexcept {
    if constexpr (kForm == KernelForm::Avx2) {
        // Every processor with AVX2 counts bits in one instruction.
        std::uint64_t counts = 0;
        for (std::size_t d = 0; d < kDirectionCount; ++d) {
            counts |= static_cast<std::uint64_t>(__builtin_popcountll(moves[d])) << (8 * d);
        }
        return counts;
    }
    // Two words at a time. Lane 0: the counts of words 0, 2, 4 and 6 in
    // bytes 0, 2, 4 and 6; lane 1: the odd words.
    Words2 spread = {0, 0};
    for (std::size_t pair = 0; pair < kDirectionCount / 2; ++pair) {
        spread |= lane_sums<kForm>(byte_counts(Words2{moves[2 * pair], moves[2 * pair + 1]})) << (16 * pair);
    }
    return spread[0] | spread[1] << 8;
}

template <KernelForm kForm>
[[gnu::always_inline]] inline LegalMoves legal_moves_of(const Board& board, Cell frog) noexcept {
    LegalMoves moves;
    moves.bits = move_bits<kForm>(board, frog);
    moves.direction_totals = direction_counts<kForm>(moves.bits) * kEveryByte;
    moves.count = static_cast<unsigned>(moves.direction_totals >> 56);
    return moves;
}

typedef std::uint8_t Bytes8 __attribute__((vector_size(8)));

// How many of the eight running sums are at most `index`, the last of them
// above it: the byte in which the index-th item lies. The sums rise, so the
// ones at most `index` come first.
inline unsigned bytes_passed(std::uint64_t sums, unsigned index) noexcept {
    const auto passed = std::bit_cast<std::uint64_t>(std::bit_cast<Bytes8>(sums) <= static_cast<std::uint8_t>(index));
    return static_cast<unsigned>(__builtin_ctzll(~passed)) / 8;
}

// The running sum before byte `byte`: 0 before byte 0.
constexpr unsigned sum_before(std::uint64_t sums, unsigned byte) noexcept {
    return static_cast<unsigned>(((sums << 8) >> (8 * byte)) & 0xFFu);
}

// kNthBit[byte][k]: the position of the k-th set bit of byte, lowest first.
inline constexpr std::array<std::array<std::uint8_t, 8>, 256> kNthBit = [] {
    std::array<std::array<std::uint8_t, 8>, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        unsigned k = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if (((byte >> bit) & 1u) != 0) table[byte][k++] = static_cast<std::uint8_t>(bit);
        }
    }
    return table;
}();

// The flat id 64 * row + 8 * col + dir of the index-th move (index below count).
[[gnu::always_inline]] inline unsigned move_id(const LegalMoves& moves, unsigned index) noexcept {
    const unsigned dir = bytes_passed(moves.direction_totals, index);
    index -= sum_before(moves.direction_totals, dir);
    const std::uint64_t cell_totals = byte_counts(moves.bits[dir]) * kEveryByte;
    const unsigned row = bytes_passed(cell_totals, index);
    index -= sum_before(cell_totals, row);
    const unsigned col = kNthBit[(moves.bits[dir] >> (8 * row)) & 0xFFu][index];
    return 64 * row + 8 * col + dir;
}

}  // namespace quorvels::game::batch
