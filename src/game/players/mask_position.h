// What the searches add to the game's one-board functions (game_rules.h): a
// position as masks of the four cell codes, on which they play many plies in
// a row without reading or writing cells; its legal plies as bits, counted
// either way the machine counts bits fastest; and the frog and move counts
// their evaluations read. The ends, the outcome and the plies' numbering are
// the game's own.
#pragma once

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "game/batch/byte_vectors.h"
#include "game/batch/grow_masks.h"
#include "game/batch/kernel_forms.h"
#include "game/batch/move_bits.h"
#include "game/batch/row_masks.h"
#include "game/play/game_rules.h"
#include "game/rules/board.h"
#include "game/rules/direction.h"

namespace quorvels::game::players {

using play::End;
using play::Frogs;
using play::Position;

inline constexpr std::size_t kActionCount = batch::kActionCount;
inline constexpr std::int16_t kGrow = batch::kGrowAction;
// A move joins a frog to an empty neighbour: at most 210 on a board, and the grow.
inline constexpr unsigned kMostPlies = 211;

// The kernel form that code compiled for the baseline may inline: a
// recursive search cannot take the AVX2 entry's instructions along.
inline constexpr batch::KernelForm kBaselineForm =
    QUORVELS_X86_KERNELS ? batch::KernelForm::Sse2 : batch::KernelForm::Portable;

// How the searches count bits: by shifts and masks, which every machine runs,
// or by the popcount instruction, which they use only where the run-time
// kernel form is avx2 (whose machines all have it). Both count the same. The
// instruction is written out: the x86-64 baseline lacks it, so the compiler
// would call a library routine for std::popcount in code compiled for the
// baseline, which a recursive search is even inside the AVX2 entry.
enum class BitCounting : std::uint8_t { Shifts, Instruction };

inline bool counts_by_instruction() noexcept {
#if QUORVELS_X86_KERNELS
    return batch::run_time_kernels().form == batch::KernelForm::Avx2;
#else
    return false;
#endif
}

template <BitCounting kCounting = BitCounting::Shifts>
inline int bit_count(std::uint64_t bits) noexcept {
#if QUORVELS_X86_KERNELS
    if constexpr (kCounting == BitCounting::Instruction) {
        std::uint64_t count;
        asm("popcnt %1, %0" : "=r"(count) : "r"(bits));
        return static_cast<int>(count);
    }
#endif
    return play::bit_count(bits);
}

// The position of the index-th set bit of `bits` (index below their count),
// by halving the word: six counts.
template <BitCounting kCounting>
inline unsigned nth_bit(std::uint64_t bits, unsigned index) noexcept {
    unsigned at = 0;
    for (unsigned width = 32; width > 0; width /= 2) {
        const auto low = static_cast<unsigned>(bit_count<kCounting>(bits & ((std::uint64_t{1} << width) - 1)));
        const bool above = index >= low;
        index -= above ? low : 0;
        at += above ? width : 0;
        bits >>= above ? width : 0;
    }
    return at;
}

constexpr int other_side(int side) noexcept { return play::other_player(side); }

constexpr std::uint64_t frogs_of_side(const Frogs& frogs, int side) noexcept {
    return side == play::kRed ? frogs.red : frogs.blue;
}

// Own frogs minus the other side's.
template <BitCounting kCounting = BitCounting::Shifts>
inline int frog_lead(const Frogs& frogs, int side) noexcept {
    return bit_count<kCounting>(frogs_of_side(frogs, side)) -
           bit_count<kCounting>(frogs_of_side(frogs, other_side(side)));
}

// What an ended game is worth to its side to move: the outcome when it
// terminated, 0 when it was cut at the horizon.
inline int ended_value(int side_to_move, const Frogs& frogs, End end) noexcept {
    return play::return_of(frogs, end, side_to_move);
}

// A set of plies of one side: the moves as the game numbers them
// (batch::LegalMoves: a word of cells per direction, and their running
// counts by direction) and the grow. The index order, that of the draws, is
// by direction, then by cell, then the grow.
struct Plies {
    batch::LegalMoves moves;
    bool grow;

    unsigned move_count() const noexcept { return moves.count; }
    unsigned count() const noexcept { return moves.count + (grow ? 1u : 0u); }

    // The index-th ply; index < count().
    template <BitCounting kCounting = BitCounting::Shifts>
    std::int16_t nth(unsigned index) const noexcept {
        if (index >= moves.count) {
            assert(grow && index == moves.count);
            return kGrow;
        }
        if constexpr (kCounting == BitCounting::Shifts) {
            return static_cast<std::int16_t>(batch::move_id(moves, index));
        } else {
            // move_id's tables cost more than a count where counts are one instruction.
            const unsigned dir = batch::bytes_passed(moves.direction_totals, index);
            const unsigned before = batch::sum_before(moves.direction_totals, dir);
            return static_cast<std::int16_t>(8 * nth_bit<kCounting>(moves.bits[dir], index - before) + dir);
        }
    }

    bool has(std::int16_t ply) const noexcept {
        if (ply == kGrow) return grow;
        return ((moves.bits[static_cast<std::size_t>(ply & 7)] >> (ply >> 3)) & 1u) != 0;
    }

    void remove(std::int16_t ply) noexcept {
        if (!has(ply)) return;
        if (ply == kGrow) {
            grow = false;
            return;
        }
        const unsigned dir = static_cast<unsigned>(ply & 7);
        moves.bits[dir] &= ~(std::uint64_t{1} << (ply >> 3));
        // One move fewer in the running counts of directions dir to 7; each of
        // those bytes counted it, so no byte borrows from the next.
        moves.direction_totals -= batch::kEveryByte << (8 * dir);
        --moves.count;
    }

    // visit(ply) for every ply, in the index order.
    template <class Visit>
    void for_each(Visit&& visit) const {
        for (unsigned dir = 0; dir < kDirectionCount; ++dir) {
            for (std::uint64_t cells = moves.bits[dir]; cells != 0; cells &= cells - 1) {
                visit(static_cast<std::int16_t>(8 * std::countr_zero(cells) + static_cast<int>(dir)));
            }
        }
        if (grow) visit(kGrow);
    }
};

// A position as masks of the four codes (bit 8 * row + col; a cell holding
// another byte is in none of them): the same plies, ends and values as the
// board's.
struct MaskPosition {
    std::uint64_t red;
    std::uint64_t blue;
    std::uint64_t lily_pads;
    std::uint64_t empty;
    int to_move;
    std::uint32_t plies;

    Frogs frogs() const noexcept { return {red, blue, lily_pads}; }
};

inline MaskPosition masks_of(const Position& position) noexcept {
    const Board& board = position.board;
    return {play::cells_holding<kBaselineForm>(board, Cell::RedFrog),
            play::cells_holding<kBaselineForm>(board, Cell::BlueFrog),
            play::cells_holding<kBaselineForm>(board, Cell::LilyPad),
            play::cells_holding<kBaselineForm>(board, Cell::Empty),
            position.to_move,
            position.plies};
}

inline End end_of(const MaskPosition& position, std::uint32_t horizon) noexcept {
    return play::end_after(position.frogs(), position.to_move, position.plies, horizon);
}

inline End end_of(const Position& position, std::uint32_t horizon) noexcept {
    return end_of(masks_of(position), horizon);
}

template <BitCounting kCounting = BitCounting::Shifts>
inline Plies legal_plies(const MaskPosition& position) noexcept {
    const std::uint64_t own = position.to_move == play::kRed ? position.red : position.blue;
    Plies plies;
    for (std::size_t dir = 0; dir < kDirectionCount; ++dir) {
        plies.moves.bits[dir] = own & batch::targets_from(position.empty, dir);
    }
    std::uint64_t counts = 0;
    if constexpr (kCounting == BitCounting::Instruction) {
        for (std::size_t dir = 0; dir < kDirectionCount; ++dir) {
            counts |= static_cast<std::uint64_t>(bit_count<kCounting>(plies.moves.bits[dir])) << (8 * dir);
        }
    } else {
        counts = batch::direction_counts<kBaselineForm>(plies.moves.bits);
    }
    // At most 210 moves: the running counts fit their bytes.
    plies.moves.direction_totals = counts * batch::kEveryByte;
    plies.moves.count = static_cast<unsigned>(plies.moves.direction_totals >> 56);
    plies.grow = true;
    return plies;
}

// The number of moves of `side` that change the board. Without the
// instruction, each direction's moves are counted a byte at a time and the
// eight directions' bytes added (at most 64 a byte) before the bytes of the
// sum are.
template <BitCounting kCounting = BitCounting::Shifts>
inline int move_count(const MaskPosition& position, int side) noexcept {
    const std::uint64_t own = side == play::kRed ? position.red : position.blue;
    if constexpr (kCounting == BitCounting::Instruction) {
        int count = 0;
        for (std::size_t dir = 0; dir < kDirectionCount; ++dir) {
            count += bit_count<kCounting>(own & batch::targets_from(position.empty, dir));
        }
        return count;
    } else {
        std::uint64_t bytes = 0;
        for (std::size_t dir = 0; dir < kDirectionCount; ++dir) {
            bytes += batch::byte_counts(own & batch::targets_from(position.empty, dir));
        }
        return static_cast<int>((bytes * batch::kEveryByte) >> 56);
    }
}

// The cells that the grow of `frogs` covers: the frogs that grow follow row
// by row from the row above (grow_lily_pads_by_masks), and every other cell
// next to one of them becomes a lily pad.
constexpr std::uint64_t grow_cover(std::uint64_t frogs) noexcept {
    std::uint64_t grown = 0;
    std::uint8_t above = 0;
    for (unsigned row = 0; row < kBoardSide; ++row) {
        const auto here = static_cast<std::uint8_t>(frogs >> (8 * row));
        above = batch::kGrownInRow[here & static_cast<std::uint8_t>(~batch::with_row_neighbours(above))];
        grown |= std::uint64_t{above} << (8 * row);
    }
    return batch::neighbours(grown) & ~grown;
}

// The side to move plays a legal ply; returns the cells that it turned into
// lily pads (none for a move).
inline std::uint64_t play(MaskPosition& position, std::int16_t ply) noexcept {
    // The side's frogs chosen by value, not by reference: the position can
    // then stay in registers.
    const bool red = position.to_move == play::kRed;
    std::uint64_t covered = 0;
    if (ply == kGrow) {
        covered = grow_cover(red ? position.red : position.blue);
        position.red &= ~covered;
        position.blue &= ~covered;
        position.empty &= ~covered;
        position.lily_pads |= covered;
    } else {
        const std::uint64_t target = std::uint64_t{1}
                                     << ((ply >> 3) + batch::kCellShift[static_cast<std::size_t>(ply & 7)]);
        assert((position.empty & target) != 0);
        position.red |= red ? target : 0;
        position.blue |= red ? 0 : target;
        position.empty &= ~target;
    }
    position.to_move = other_side(position.to_move);
    ++position.plies;
    return covered;
}

// On the board of `from`, writes the cells where `to` differs from it: the
// board of `to` when `to` was played from `from`.
inline void write_changes(Board& board, const MaskPosition& from, const MaskPosition& to) noexcept {
    std::uint64_t changed =
        (from.red ^ to.red) | (from.blue ^ to.blue) | (from.lily_pads ^ to.lily_pads) | (from.empty ^ to.empty);
    for (; changed != 0; changed &= changed - 1) {
        const int cell = std::countr_zero(changed);
        const std::uint64_t bit = std::uint64_t{1} << cell;
        board.cells[static_cast<std::size_t>(cell)] = (to.red & bit) != 0         ? Cell::RedFrog
                                                      : (to.blue & bit) != 0      ? Cell::BlueFrog
                                                      : (to.lily_pads & bit) != 0 ? Cell::LilyPad
                                                                                  : Cell::Empty;
    }
}

// A legal ply on a position and on its masks at once, the masks deciding what
// a grow covers.
inline void play(Position& position, MaskPosition& masks, std::int16_t ply) noexcept {
    const std::uint64_t covered = play(masks, ply);
    if (ply == kGrow) {
        constexpr std::uint64_t kLilyPads = batch::kEveryByte * static_cast<std::uint8_t>(Cell::LilyPad);
        for (int row = 0; row < kBoardSide; ++row) {
            const auto lily = static_cast<std::uint8_t>(covered >> (8 * row));
            if (lily == 0) continue;
            const std::uint64_t spread = batch::spread_to_bytes(lily);
            batch::store_row(position.board, row,
                             (batch::load_row(position.board, row) & ~spread) | (kLilyPads & spread));
        }
    } else {
        position.board
            .cells[static_cast<std::size_t>((ply >> 3) + batch::kCellShift[static_cast<std::size_t>(ply & 7)])] =
            frog_of(position.to_move);
    }
    position.to_move = masks.to_move;
    position.plies = masks.plies;
}

}  // namespace quorvels::game::players
