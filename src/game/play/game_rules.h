// The game's functions of one board, which the batched step and a search
// both call: whether a game is over with a side to move, its outcome, the
// frog counts, a ply by flat id and the legal plies. Those that read the
// cells take the kernel form to read them in (kernel_forms.h); a caller
// compiled per form passes its own. Any byte in any cell: one that is not a
// cell code is neither a frog nor a lily pad (a grow covers it), as in the rules.
#pragma once

#include <cstdint>

#include "game/batch/actions.h"
#include "game/batch/grow_masks.h"
#include "game/batch/move_bits.h"
#include "game/batch/simd.h"
#include "game/rules/board.h"
#include "game/rules/direction.h"
#include "game/rules/rules.h"

namespace quorvels::game::play {

inline constexpr int kRed = 1;
inline constexpr int kBlue = 2;
inline constexpr int kActionCount = static_cast<int>(batch::kActionCount);
inline constexpr int kGrow = batch::kGrowAction;

inline constexpr int other_player(int player) noexcept { return 3 - player; }

// A game as a player sees it: the board, the side to move and the plies
// played so far (the horizon counts them).
struct Position {
    Board board;
    int to_move;
    std::uint32_t plies;
};

// The cells of one code: bit 8 * row + col set where that cell holds it, in
// the kernel form `kForm` (every form gives the same bits).
template <batch::KernelForm kForm>
[[gnu::always_inline]] inline std::uint64_t cells_holding(const Board& board, Cell cell) noexcept {
    return batch::cells_equal<kForm>(board, static_cast<std::uint8_t>(cell));
}

// The number of set bits, in plain operations: x86-64's baseline has no
// population count instruction, and the library call costs more than this.
constexpr int bit_count(std::uint64_t bits) noexcept {
    bits -= (bits >> 1) & 0x5555555555555555u;
    bits = (bits & 0x3333333333333333u) + ((bits >> 2) & 0x3333333333333333u);
    bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<int>((bits * 0x0101010101010101u) >> 56);
}

// What the ends and the outcome read off a board: both colours' frogs and
// the lily pads.
struct Frogs {
    std::uint64_t red;
    std::uint64_t blue;
    std::uint64_t lily_pads;

    int count(int player) const noexcept { return bit_count(player == kRed ? red : blue); }
    // Red's frogs minus blue's.
    int red_lead() const noexcept { return bit_count(red) - bit_count(blue); }
};

template <batch::KernelForm kForm>
[[gnu::always_inline]] inline Frogs frogs_of(const Board& board) noexcept {
    return {cells_holding<kForm>(board, Cell::RedFrog), cells_holding<kForm>(board, Cell::BlueFrog),
            cells_holding<kForm>(board, Cell::LilyPad)};
}

// Whether some ply of either side would change a cell. A side's grow changes
// a cell exactly when one of its frogs has a neighbour that is not a lily pad
// (and a move that changes the board leaves such a neighbour too), so both
// sides together can change the board when some frog has one.
inline bool anyone_can_change(const Frogs& frogs) noexcept {
    return (batch::neighbours(frogs.red | frogs.blue) & ~frogs.lily_pads) != 0;
}

// The game is over with `to_move` to move: that side has no frog left, or
// neither side has a ply that changes a cell.
inline bool is_over(const Frogs& frogs, int to_move) noexcept {
    return (to_move == kRed ? frogs.red : frogs.blue) == 0 || !anyone_can_change(frogs);
}

// +1 when red has more frogs, -1 when blue has, 0 on equal counts.
inline int red_outcome(const Frogs& frogs) noexcept {
    const int lead = frogs.red_lead();
    return (lead > 0) - (lead < 0);
}

// +1 or -1 as `player` sees a value given from red's side.
inline constexpr int from_side(int player) noexcept { return player == kRed ? 1 : -1; }

// How a game stands after a ply: going on, over by the rules (terminated), or
// cut at the horizon (truncated) when the rules have not ended it.
enum class End : std::uint8_t { None, Terminated, Truncated };

inline End end_after(const Frogs& frogs, int to_move, std::uint32_t plies, std::uint32_t horizon) noexcept {
    if (is_over(frogs, to_move)) return End::Terminated;
    return plies >= horizon ? End::Truncated : End::None;
}

// What a finished game scores for `player`: the outcome from its side when
// the rules ended it, 0 when it was cut (or goes on).
inline int return_of(const Frogs& frogs, End end, int player) noexcept {
    return end == End::Terminated ? red_outcome(frogs) * from_side(player) : 0;
}

// The ply of flat id `id` (0 to 512) by `player`: a move (64 * row + 8 * col
// + dir) that changes nothing when it is not legal, or the grow.
template <batch::KernelForm kForm>
[[gnu::always_inline]] inline void play_ply(Board& board, int player, int id) noexcept {
    const Cell frog = frog_of(player);
    if (id == kGrow) {
        batch::grow_lily_pads_by_masks<kForm>(board, frog);
        return;
    }
    move_frog(board, frog, id >> 6, (id >> 3) & 7, static_cast<Direction>(id & 7));
}

// The legal plies of `player`: its moves that change the board, then the
// grow, which is always legal. `count()` of them, the k-th by `ply(k)` in the
// order of the draws (moves by direction, then by cell; the grow last).
template <batch::KernelForm kForm>
class LegalPlies {
public:
    [[gnu::always_inline]] LegalPlies(const Board& board, int player) noexcept
        : moves_(batch::legal_moves_of<kForm>(board, frog_of(player))) {}

    [[gnu::always_inline]] unsigned count() const noexcept { return moves_.count + 1; }
    [[gnu::always_inline]] int ply(unsigned k) const noexcept {
        return k == moves_.count ? kGrow : static_cast<int>(batch::move_id(moves_, k));
    }

private:
    batch::LegalMoves moves_;
};

}  // namespace quorvels::game::play
