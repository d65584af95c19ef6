#include "game/batch/grow_masks.h"

#include "game/batch/kernel_forms.h"
#include "game/batch/move_bits.h"

namespace quorvels::game::batch {
namespace {

#if QUORVELS_X86_KERNELS

// From rows back to boards, for sixteen boards: rows[r] byte k is row r of board k;
// boards[j] holds the masks of boards 2j (low half) and 2j + 1 (high half).
[[gnu::always_inline]] inline void rows_to_boards(const __m128i rows[8], __m128i boards[8]) noexcept {
    // Words: rows (0, 1), (2, 3), ... of boards 0 to 7, then of boards 8 to 15.
    __m128i pairs_low[4];
    __m128i pairs_high[4];
    for (int p = 0; p < 4; ++p) {
        pairs_low[p] = _mm_unpacklo_epi8(rows[2 * p], rows[2 * p + 1]);
        pairs_high[p] = _mm_unpackhi_epi8(rows[2 * p], rows[2 * p + 1]);
    }
    const __m128i* halves[2] = {pairs_low, pairs_high};
    for (int h = 0; h < 2; ++h) {
        const __m128i* pairs = halves[h];
        // Double words: rows 0 to 3, then 4 to 7, of four boards each.
        const __m128i top0123 = _mm_unpacklo_epi16(pairs[0], pairs[1]);
        const __m128i top4567 = _mm_unpackhi_epi16(pairs[0], pairs[1]);
        const __m128i bottom0123 = _mm_unpacklo_epi16(pairs[2], pairs[3]);
        const __m128i bottom4567 = _mm_unpackhi_epi16(pairs[2], pairs[3]);
        boards[4 * h + 0] = _mm_unpacklo_epi32(top0123, bottom0123);
        boards[4 * h + 1] = _mm_unpackhi_epi32(top0123, bottom0123);
        boards[4 * h + 2] = _mm_unpacklo_epi32(top4567, bottom4567);
        boards[4 * h + 3] = _mm_unpackhi_epi32(top4567, bottom4567);
    }
}

// Per byte lane: the lane's bits and their left and right neighbours.
[[gnu::always_inline]] inline __m128i with_lane_neighbours(__m128i mask) noexcept {
    const __m128i right = _mm_and_si128(_mm_srli_epi16(mask, 1), _mm_set1_epi8(0x7F));
    return _mm_or_si128(_mm_or_si128(mask, _mm_add_epi8(mask, mask)), right);
}

// Per byte lane, kGrownInRow: in each run of adjacent frogs the first grows
// and covers the second, the third grows, and so on, so a run keeps the bits
// of its first bit's parity. Adding each even-started run's first bit clears
// exactly that run (the carry ends in the gap after it, or leaves the lane).
[[gnu::always_inline]] inline __m128i grown_in_lanes(__m128i frogs) noexcept {
    const __m128i starts = _mm_andnot_si128(_mm_add_epi8(frogs, frogs), frogs);
    const __m128i even_starts = _mm_and_si128(starts, _mm_set1_epi8(0x55));
    const __m128i even_runs = _mm_andnot_si128(_mm_add_epi8(frogs, even_starts), frogs);
    return _mm_and_si128(frogs, _mm_xor_si128(even_runs, _mm_set1_epi8(static_cast<char>(0xAA))));
}

// Bit b of byte 0 (b < 8), or of byte 1 (b >= 8), selects byte b: all ones
// where it is set, zero where not.
[[gnu::always_inline]] inline __m128i select_bytes(__m128i spread) noexcept {
    const __m128i bits = _mm_set_epi8(static_cast<char>(0x80), 0x40, 0x20, 0x10, 8, 4, 2, 1, static_cast<char>(0x80),
                                      0x40, 0x20, 0x10, 8, 4, 2, 1);
    return _mm_cmpeq_epi8(_mm_and_si128(spread, bits), bits);
}

// The cells of one board whose bit is set in its lily-pad mask become lily
// pads; `doubled` holds each byte of the mask twice.
[[gnu::always_inline]] inline void cover_board(Board& board, __m128i doubled) noexcept {
    // Spread to eight bytes a row.
    const __m128i low = _mm_unpacklo_epi16(doubled, doubled);
    const __m128i high = _mm_unpackhi_epi16(doubled, doubled);
    const __m128i spread[4] = {_mm_unpacklo_epi32(low, low), _mm_unpackhi_epi32(low, low),
                               _mm_unpacklo_epi32(high, high), _mm_unpackhi_epi32(high, high)};
    const __m128i lily_pads = _mm_set1_epi8(static_cast<char>(Cell::LilyPad));
    auto* cells = reinterpret_cast<__m128i*>(board.cells.data());
    for (int q = 0; q < 4; ++q) {
        const __m128i covered = select_bytes(spread[q]);
        const __m128i before = _mm_loadu_si128(cells + q);
        _mm_storeu_si128(cells + q, _mm_or_si128(_mm_andnot_si128(covered, before), _mm_and_si128(covered, lily_pads)));
    }
}

// The sweep of grow_lily_pads_by_masks with sixteen boards in the lanes of
// each vector, so that the row chain is as long as for one board: from the
// boards' frog masks (in the low halves of `masks`) to their lily-pad masks
// (boards 2j and 2j + 1 in the halves of lily_pads[j]). Lanes without a
// board hold no frogs.
[[gnu::always_inline]] inline void lily_pads_in_lanes(const __m128i masks[kGrowBlock],
                                                      __m128i lily_pads[kGrowBlock / 2]) noexcept {
    __m128i low_rows[4];
    __m128i high_rows[4];
    transpose_8x8_bytes(masks, low_rows);
    transpose_8x8_bytes(masks + 8, high_rows);
    __m128i frog_rows[kBoardSide];
    for (int j = 0; j < 4; ++j) {
        frog_rows[2 * j] = _mm_unpacklo_epi64(low_rows[j], high_rows[j]);
        frog_rows[2 * j + 1] = _mm_unpackhi_epi64(low_rows[j], high_rows[j]);
    }

    __m128i grown[kBoardSide];
    __m128i reach[kBoardSide + 2];  // grown frogs with their row neighbours, one row of margin each side
    reach[0] = reach[kBoardSide + 1] = _mm_setzero_si128();
    for (int r = 0; r < kBoardSide; ++r) {
        grown[r] = grown_in_lanes(_mm_andnot_si128(reach[r], frog_rows[r]));
        reach[r + 1] = with_lane_neighbours(grown[r]);
    }
    __m128i lily[kBoardSide];
    for (int r = 0; r < kBoardSide; ++r) {
        lily[r] = _mm_andnot_si128(grown[r], _mm_or_si128(_mm_or_si128(reach[r], reach[r + 1]), reach[r + 2]));
    }
    rows_to_boards(lily, lily_pads);
}

// The lily pads of lily_pads_in_lanes spread to the cells by byte shuffles:
// half the instructions of cover_board.
[[gnu::target("avx2")]] inline void cover_boards_avx2(Board* const* boards, const __m128i lily_pads[kGrowBlock / 2],
                                                      std::size_t count) noexcept {
    // Byte c of cells 8r + c takes byte r of the mask; each 16-byte lane of a
    // shuffle sees the mask's eight bytes twice.
    const __m256i rows_0_to_3 = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,  //
                                                 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
    const __m256i rows_4_to_7 = _mm256_setr_epi8(4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5,  //
                                                 6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7);
    const __m256i column_bits = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201u));
    const __m256i lily_pad_cells = _mm256_set1_epi8(static_cast<char>(Cell::LilyPad));
    for (std::size_t k = 0; k < count; ++k) {
        const __m128i pair = lily_pads[k / 2];
        const auto mask = static_cast<long long>(_mm_cvtsi128_si64(k % 2 == 0 ? pair : _mm_unpackhi_epi64(pair, pair)));
        const __m256i both = _mm256_set1_epi64x(mask);
        auto* cells = reinterpret_cast<__m256i*>(boards[k]->cells.data());
        const __m256i spread[2] = {_mm256_shuffle_epi8(both, rows_0_to_3), _mm256_shuffle_epi8(both, rows_4_to_7)};
        for (int h = 0; h < 2; ++h) {
            const __m256i covered = _mm256_cmpeq_epi8(_mm256_and_si256(spread[h], column_bits), column_bits);
            const __m256i before = _mm256_loadu_si256(cells + h);
            _mm256_storeu_si256(cells + h, _mm256_blendv_epi8(before, lily_pad_cells, covered));
        }
    }
}

#endif

// The sixteen boards of a block in the lanes of lily_pads_in_lanes where the
// form has vectors; the portable form grows one board after the other.
struct GrowBlock {
    template <KernelForm kForm>
    [[gnu::always_inline]] static void run(Board* const* boards, const std::uint8_t* frogs,
                                           std::size_t count) noexcept {
#if QUORVELS_X86_KERNELS
        if constexpr (kForm != KernelForm::Portable) {
            __m128i masks[kGrowBlock];
            for (std::size_t k = 0; k < count; ++k) {
                masks[k] = _mm_cvtsi64_si128(static_cast<long long>(cells_equal<kForm>(*boards[k], frogs[k])));
            }
            for (std::size_t k = count; k < kGrowBlock; ++k) masks[k] = _mm_setzero_si128();
            __m128i lily_pads[kGrowBlock / 2];
            lily_pads_in_lanes(masks, lily_pads);
            if constexpr (kForm == KernelForm::Avx2) {
                cover_boards_avx2(boards, lily_pads, count);
            } else {
                for (std::size_t k = 0; k < count; ++k) {
                    const __m128i pair = lily_pads[k / 2];
                    cover_board(*boards[k], k % 2 == 0 ? _mm_unpacklo_epi8(pair, pair) : _mm_unpackhi_epi8(pair, pair));
                }
            }
            return;
        }
#endif
        for (std::size_t k = 0; k < count; ++k) grow_lily_pads_by_masks<kForm>(*boards[k], static_cast<Cell>(frogs[k]));
    }
};

}  // namespace

GrowBlockKernel* grow_block_kernel(KernelForm form) noexcept { return form_entry<GrowBlock, GrowBlockKernel>(form); }

void grow_lily_pads_in_block(Board* const* boards, const std::uint8_t* frogs, std::size_t count) noexcept {
    run_time_kernels().grow_block(boards, frogs, count);
}

}  // namespace quorvels::game::batch
