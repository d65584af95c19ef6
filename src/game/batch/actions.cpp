#include "game/batch/actions.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "game/batch/grow_masks.h"
#include "game/batch/kernel_forms.h"
#include "game/batch/legal_moves.h"
#include "game/batch/move_bits.h"
#include "game/batch/player_frogs.h"

namespace quorvels::game::batch {
namespace {

constexpr std::size_t kChunk = 256;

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
[[gnu::always_inline]] inline void for_drawn_boards(std::size_t count, const IntegerColumn& players,
                                                    const IntegerColumn* where, DrawStream stream, IdColumn ids,
                                                    Draw&& draw) noexcept {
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

// One board's row of the masks: its 512 move bytes, as legal_move_masks
// makes them, then the grow byte. Rows of 513 bytes leave 15 of 16 boards
// unaligned, so they are written with plain stores: streaming them from an
// aligned copy in the frame measured slower than the reads of the
// destination it saves.
struct LegalActionMasks {
    template <KernelForm kForm>
    [[gnu::always_inline]] static void run(const Board* boards, std::size_t count, const IntegerColumn& players,
                                           unsigned char* masks) noexcept {
        for_each_frog(players, count, [&](std::size_t i, Cell frog) __attribute__((always_inline)) {
            unsigned char* out = masks + i * kActionCount;
            store_move_mask<kForm>(move_bits<kForm>(boards[i], frog), out);
            out[kMaskBytesPerBoard] = 1;
        });
    }
};

struct SampleActionIds {
    template <KernelForm kForm>
    [[gnu::always_inline]] static void run(const Board* boards, std::size_t count, const IntegerColumn& players,
                                           const IntegerColumn* where, DrawStream stream, IdColumn ids) noexcept {
        for_drawn_boards(count, players, where, stream, ids,
                         [&](std::size_t i, Cell frog, std::uint64_t bits) __attribute__((always_inline)) {
                             store_id(ids, i, drawn_id(legal_moves_of<kForm>(boards[i], frog), bits));
                         });
    }
};

struct RandomSteps {
    template <KernelForm kForm>
    [[gnu::always_inline]] static void run(Board* boards, std::size_t count, const IntegerColumn& players,
                                           const IntegerColumn* where, DrawStream stream, IdColumn ids) noexcept {
        for_drawn_boards(count, players, where, stream, ids,
                         [&](std::size_t i, Cell frog, std::uint64_t bits) __attribute__((always_inline)) {
                             Board& board = boards[i];
                             const std::int16_t id = drawn_id(legal_moves_of<kForm>(board, frog), bits);
                             store_id(ids, i, id);
                             if (id == kGrowAction) {
                                 grow_lily_pads_by_masks<kForm>(board, frog);
                             } else {
                                 // A legal move: its target is on the board and empty.
                                 const auto cell = static_cast<unsigned>(id) >> 3;
                                 const int target = static_cast<int>(cell) + kCellShift[static_cast<unsigned>(id) & 7u];
                                 board.cells[static_cast<std::size_t>(target)] = frog;
                             }
                         });
    }
};

}  // namespace

LegalActionsKernel* legal_actions_kernel(KernelForm form) noexcept {
    return form_entry<LegalActionMasks, LegalActionsKernel>(form);
}

SampleActionsKernel* sample_actions_kernel(KernelForm form) noexcept {
    return form_entry<SampleActionIds, SampleActionsKernel>(form);
}

RandomStepsKernel* random_steps_kernel(KernelForm form) noexcept {
    return form_entry<RandomSteps, RandomStepsKernel>(form);
}

void legal_action_masks(const Board* boards, std::size_t count, const IntegerColumn& players,
                        unsigned char* masks) noexcept {
    run_time_kernels().legal_action_masks(boards, count, players, masks);
}

void sample_action_ids(const Board* boards, std::size_t count, const IntegerColumn& players, const IntegerColumn* where,
                       DrawStream stream, IdColumn ids) noexcept {
    run_time_kernels().sample_action_ids(boards, count, players, where, stream, ids);
}

void random_steps(Board* boards, std::size_t count, const IntegerColumn& players, const IntegerColumn* where,
                  DrawStream stream, IdColumn ids) noexcept {
    run_time_kernels().random_steps(boards, count, players, where, stream, ids);
}

}  // namespace quorvels::game::batch
