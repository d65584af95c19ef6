// A board as eight 64-bit rows (byte c of row r is cell (r, c)), 8-bit masks
// of its cells (bit c of a row mask is column c), and the 8 x 8 byte
// transpose between eight such words and their columns, for the batched loops.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "game/batch/simd.h"
#include "game/rules/board.h"

namespace quorvels::game::batch {

using Rows = std::array<std::uint64_t, kBoardSide>;
using RowMasks = std::array<std::uint8_t, kBoardSide>;

inline constexpr std::uint64_t kEveryByte = 0x0101010101010101u;

inline std::uint64_t to_row_order(std::uint64_t word) noexcept {
    if constexpr (std::endian::native == std::endian::big) return __builtin_bswap64(word);
    return word;
}

inline void store_row(Board& board, int row, std::uint64_t value) noexcept {
    value = to_row_order(value);
    std::memcpy(board.cells.data() + Board::index(row, 0), &value, sizeof value);
}

// Bit c set where byte c equals `code`. Exact for every byte value: the
// zero-byte test below has no false positives, unlike the shorter forms.
inline std::uint8_t cells_equal(std::uint64_t row, std::uint8_t code) noexcept {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
    const std::uint64_t x = row ^ (kEveryByte * code);
    const std::uint64_t non_zero = ((x & kLow7) + kLow7) | x;
    const std::uint64_t zero_bytes = (~non_zero >> 7) & kEveryByte;
    // Gathers bit 8c into bit 56 + c; no two partial products meet.
    return static_cast<std::uint8_t>((zero_bytes * 0x0102040810204080u) >> 56);
}

inline RowMasks cell_masks(const Rows& rows, std::uint8_t code) noexcept {
    RowMasks masks;
    for (std::size_t r = 0; r < masks.size(); ++r) masks[r] = cells_equal(rows[r], code);
    return masks;
}

#if QUORVELS_X86_KERNELS
// An 8 x 8 byte transpose: byte i of the low half of in[k] becomes byte k of
// row i, where half h of out[j] is row 2j + h.
[[gnu::always_inline]] inline void transpose_8x8_bytes(const __m128i in[8], __m128i out[4]) noexcept {
    const __m128i b01 = _mm_unpacklo_epi8(in[0], in[1]);
    const __m128i b23 = _mm_unpacklo_epi8(in[2], in[3]);
    const __m128i b45 = _mm_unpacklo_epi8(in[4], in[5]);
    const __m128i b67 = _mm_unpacklo_epi8(in[6], in[7]);
    const __m128i low0123 = _mm_unpacklo_epi16(b01, b23);
    const __m128i high0123 = _mm_unpackhi_epi16(b01, b23);
    const __m128i low4567 = _mm_unpacklo_epi16(b45, b67);
    const __m128i high4567 = _mm_unpackhi_epi16(b45, b67);
    out[0] = _mm_unpacklo_epi32(low0123, low4567);
    out[1] = _mm_unpackhi_epi32(low0123, low4567);
    out[2] = _mm_unpacklo_epi32(high0123, high4567);
    out[3] = _mm_unpackhi_epi32(high0123, high4567);
}
#endif

// The same transpose in words: byte r of word d becomes byte d of word r.
inline void transpose_bytes(Rows& words) noexcept {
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

inline std::uint64_t load_row(const Board& board, int row) noexcept {
    std::uint64_t value;
    std::memcpy(&value, board.cells.data() + Board::index(row, 0), sizeof value);
    return to_row_order(value);
}

// Byte c is 0xFF where bit c is set.
inline std::uint64_t spread_to_bytes(std::uint8_t mask) noexcept {
    // Byte c keeps bit c of the mask in place; adding 0x80 - 2^c to it sets
    // its top bit exactly when that bit is set, and never carries.
    std::uint64_t bits = (kEveryByte * mask) & 0x8040201008040201u;
    bits = (bits + 0x00406070787C7E7Fu) & 0x8080808080808080u;
    return (bits >> 7) * 0xFF;
}

// The cell and its left and right neighbours on the same row.
inline std::uint8_t with_row_neighbours(std::uint8_t mask) noexcept {
    return static_cast<std::uint8_t>(mask | (mask << 1) | (mask >> 1));
}

}  // namespace quorvels::game::batch
