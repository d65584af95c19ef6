#include "game/batch/legal_moves.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "game/batch/byte_vectors.h"
#include "game/batch/kernel_forms.h"
#include "game/batch/player_frogs.h"
#include "game/batch/row_masks.h"

namespace quorvels::game::batch {
namespace {

// Word r holds row r of each direction's moves, byte d for direction d (in
// storage order), bit c for column c. A move changes the board exactly when
// move_frog's three conditions hold: an own frog on the cell, the target on
// the board, the target Empty. False when the player has no frog there.
template <KernelForm kForm>
bool moves_by_row(const Board& board, Cell frog, Rows& moves) noexcept;

#if QUORVELS_X86_KERNELS

constexpr std::uint64_t kColumn0 = 0x0101010101010101u;
constexpr std::uint64_t kColumn7 = 0x8080808080808080u;

// Bit i set where cell i + 8 * row offset + col offset is on the board and
// set in `targets`: a move from column 0 to the left, or from column 7 to the
// right, would leave the board.
std::uint64_t target_in(std::uint64_t targets, Offset step) noexcept {
    const int shift = kBoardSide * step.row + step.col;
    std::uint64_t found = shift >= 0 ? targets >> shift : targets << -shift;
    if (step.col < 0) found &= ~kColumn0;
    if (step.col > 0) found &= ~kColumn7;
    return found;
}

// Whole-board 64-bit masks, then an 8 x 8 byte transpose of the eight
// directions' masks into rows.
template <>
bool moves_by_row<KernelForm::Sse2>(const Board& board, Cell frog, Rows& moves) noexcept {
    const std::uint64_t frogs = board_cells_equal_sse2(board, static_cast<std::uint8_t>(frog));
    if (frogs == 0) return false;
    const std::uint64_t empty = board_cells_equal_sse2(board, static_cast<std::uint8_t>(Cell::Empty));
    __m128i by_direction[kDirectionCount];
    for (std::size_t d = 0; d < kDirectionCount; ++d) {
        by_direction[d] = _mm_cvtsi64_si128(static_cast<long long>(frogs & target_in(empty, kDirectionOffsets[d])));
    }
    __m128i rows[4];
    transpose_8x8_bytes(by_direction, rows);
    auto* words = reinterpret_cast<__m128i*>(moves.data());
    for (int j = 0; j < 4; ++j) _mm_storeu_si128(words + j, rows[j]);
    return true;
}

#endif

// The targets that a move from each cell of a row reaches, as a row mask:
// bit c is column c + col_offset of `targets`; a column off the board is not set.
constexpr std::uint8_t shifted(std::uint8_t targets, int col_offset) noexcept {
    if (col_offset > 0) return static_cast<std::uint8_t>(targets >> 1);
    if (col_offset < 0) return static_cast<std::uint8_t>(targets << 1);
    return targets;
}

template <>
bool moves_by_row<KernelForm::Portable>(const Board& board, Cell frog, Rows& moves) noexcept {
    const Rows rows = load_rows(board);
    const RowMasks frogs = cell_masks(rows, static_cast<std::uint8_t>(frog));
    std::uint8_t any = 0;
    for (std::uint8_t mask : frogs) any |= mask;
    if (any == 0) return false;
    const RowMasks empty = cell_masks(rows, static_cast<std::uint8_t>(Cell::Empty));
    for (int r = 0; r < kBoardSide; ++r) {
        // Built in a register: bytes stored one by one and read back as a
        // vector would stall the load. Rows off the board hold no Empty cell.
        std::uint64_t by_direction = 0;
        for (std::size_t d = 0; d < kDirectionCount; ++d) {
            const Offset step = kDirectionOffsets[d];
            const int target_row = r + step.row;
            const std::uint8_t targets =
                target_row >= 0 && target_row < kBoardSide ? empty[static_cast<std::size_t>(target_row)] : 0;
            const auto row_moves =
                static_cast<std::uint8_t>(frogs[static_cast<std::size_t>(r)] & shifted(targets, step.col));
            by_direction |= std::uint64_t{row_moves} << (8 * d);
        }
        moves[static_cast<std::size_t>(r)] = to_row_order(by_direction);
    }
    return true;
}

template <KernelForm kForm, bool Streaming>
void board_legal_moves(const Board& board, Cell frog, unsigned char* out) noexcept {
    Rows moves;
    if (!moves_by_row<kForm>(board, frog, moves)) {
        if constexpr (Streaming) {
            for (std::size_t at = 0; at < kMaskBytesPerBoard; at += sizeof(Bytes16)) store16<true>(out + at, Bytes16{});
        } else {
            std::memset(out, 0, kMaskBytesPerBoard);
        }
        return;
    }
    for (int r = 0; r < kBoardSide; ++r) {
        const std::uint64_t row = moves[static_cast<std::size_t>(r)];
        const Bytes16 both = reinterpret_cast<Bytes16>(Words2{row, row});
        // Cell (r, c) takes bit c of each direction's byte: 0 or 1 per direction.
        for (int k = 0; k < 4; ++k) {
            const Bytes16 cells = static_cast<Bytes16>((both & kColumnPairs[k]) != 0) & 1;
            store16<Streaming>(out + static_cast<std::size_t>(r * kBoardSide + 2 * k) * kDirectionCount, cells);
        }
    }
}

template <KernelForm kForm>
void masks_in_form(const Board* boards, std::size_t count, const IntegerColumn& players, unsigned char* masks) noexcept {
    // Beyond the caches streaming stores save the reads of the destination;
    // within them the masks are better left in the cache for the caller.
    constexpr std::size_t kStreamingBytes = std::size_t{8} << 20;
    constexpr bool kCanStream = kForm != KernelForm::Portable;
    const bool streaming = kCanStream && count * kMaskBytesPerBoard >= kStreamingBytes &&
                           reinterpret_cast<std::uintptr_t>(masks) % sizeof(Bytes16) == 0;
    for_each_frog(players, count, [&](std::size_t i, Cell frog) {
        unsigned char* out = masks + i * kMaskBytesPerBoard;
        if (streaming) {
            board_legal_moves<kForm, kCanStream>(boards[i], frog, out);
        } else {
            board_legal_moves<kForm, false>(boards[i], frog, out);
        }
    });
#if QUORVELS_X86_KERNELS
    if (streaming) _mm_sfence();
#endif
}

}  // namespace

// The masks have no AVX2 code of their own: that form takes the SSE2 masks.
LegalMovesKernel* legal_moves_kernel(KernelForm form) noexcept {
#if QUORVELS_X86_KERNELS
    if (form == KernelForm::Avx2 || form == KernelForm::Sse2) return masks_in_form<KernelForm::Sse2>;
#endif
    return form == KernelForm::Portable ? masks_in_form<KernelForm::Portable> : nullptr;
}

void legal_move_masks(const Board* boards, std::size_t count, const IntegerColumn& players,
                      unsigned char* masks) noexcept {
    run_time_kernels().legal_move_masks(boards, count, players, masks);
}

}  // namespace quorvels::game::batch
