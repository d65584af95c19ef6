/*
 * Writes 512 bytes per board that mark the moves which would change it. The entry point goes
 * through the run-time table to one form of the kernel, which gathers a board's moves as eight
 * words, one per direction, and spreads their bits into bytes. Large aligned outputs are written
 * with streaming stores, closed by one fence after the last board.
 */
#include "game/batch/legal_moves.h"

#include <cstdint>

#include "game/batch/byte_vectors.h"
#include "game/batch/kernel_forms.h"
#include "game/batch/move_bits.h"
#include "game/batch/player_frogs.h"

namespace quorvels::game::batch {
namespace {

// Both paths write all 512 bytes, so the caller need not clear `out`; with Streaming it must be
// 16-byte aligned.
template <KernelForm kForm, bool Streaming>
[[gnu::always_inline]] inline void board_legal_moves(const Board& board, Cell frog, unsigned char* out) noexcept {
    const MoveBits moves = move_bits<kForm>(board, frog);
    std::uint64_t any = 0;
    for (const std::uint64_t word : moves) any |= word;
    // A board without moves, as a board without the player's frogs, spares the transpose.
    if (any == 0) {
        for (std::size_t at = 0; at < kMaskBytesPerBoard; at += sizeof(Bytes16))
            store16<Streaming>(out + at, Bytes16{});
        return;
    }
    store_move_mask<kForm, Streaming>(moves, out);
}

struct LegalMoveMasks {
    template <KernelForm kForm>
    [[gnu::always_inline]] static void run(const Board* boards, std::size_t count, const IntegerColumn& players,
                                           unsigned char* masks) noexcept {
        // Beyond the caches streaming stores save the reads of the destination;
        // within them the masks are better left in the cache for the caller.
        constexpr std::size_t kStreamingBytes = std::size_t{8} << 20;
        constexpr bool kCanStream = kForm != KernelForm::Portable;
        // The size is reached at 16384 boards (16384 * 512 = 8 MiB). One alignment check serves
        // the batch, as 512 is a multiple of 16.
        const bool streaming = kCanStream && count * kMaskBytesPerBoard >= kStreamingBytes &&
                               reinterpret_cast<std::uintptr_t>(masks) % sizeof(Bytes16) == 0;
        for_each_frog(players, count, [&](std::size_t i, Cell frog) __attribute__((always_inline)) {
            unsigned char* out = masks + i * kMaskBytesPerBoard;
            if (streaming) {
                board_legal_moves<kForm, kCanStream>(boards[i], frog, out);
            } else {
                board_legal_moves<kForm, false>(boards[i], frog, out);
            }
        });
#if QUORVELS_X86_KERNELS
        // Streaming stores are weakly ordered: without the fence another thread could see a later
        // store, such as a ready flag, before the masks.
        if (streaming) _mm_sfence();
#endif
    }
};

}  // namespace

LegalMovesKernel* legal_moves_kernel(KernelForm form) noexcept {
    return form_entry<LegalMoveMasks, LegalMovesKernel>(form);
}

void legal_move_masks(const Board* boards, std::size_t count, const IntegerColumn& players,
                      unsigned char* masks) noexcept {
    run_time_kernels().legal_move_masks(boards, count, players, masks);
}

}  // namespace quorvels::game::batch
