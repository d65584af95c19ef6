// The random draws of one game: a sequence of 64-bit words that depends on
// the key, the game's index and how many words the game has taken, and on
// nothing else (not on the other games, how a batch is cut or the thread).
//
// Word j of game g is half j mod 2 (words 0 and 1 of the block, low first,
// for an even j; words 2 and 3 for an odd j) of the Philox4x32-10 block
//     counter = (g mod 2**32, g >> 32, (j >> 1) mod 2**32, j >> 33), key = (key mod 2**32, key >> 32).
#pragma once

#include <cstdint>

#include "game/batch/random_draw.h"

namespace quorvels::game::play {

inline std::uint64_t game_word(std::uint64_t key, std::uint64_t game, std::uint64_t word) noexcept {
    const std::uint64_t block = word >> 1;
    // The same block as the Boards' draw of a board pair, with the game for
    // the pair and the block for the call.
    const batch::DrawPair pair = batch::draw_pair({key, block}, game);
    return (word & 1) != 0 ? pair.odd : pair.even;
}

// The draws of one game; each next() takes the game's next word. A block
// holds two words: `spare`, kept with the game, is the second word of the
// block whose first was taken last (valid while `taken` is odd), so that
// each block is computed once.
class GameDraws {
public:
    GameDraws(std::uint64_t key, std::uint64_t game, std::uint64_t& taken, std::uint64_t& spare) noexcept
        : key_(key), game_(game), taken_(taken), spare_(spare) {}

    std::uint64_t next() noexcept {
        const std::uint64_t word = taken_++;
        if ((word & 1) != 0) return spare_;
        const batch::DrawPair pair = batch::draw_pair({key_, word >> 1}, game_);
        spare_ = pair.odd;
        return pair.even;
    }

    // The spare word of a game that has taken `taken` words.
    static std::uint64_t spare_after(std::uint64_t key, std::uint64_t game, std::uint64_t taken) noexcept {
        return (taken & 1) != 0 ? game_word(key, game, taken) : 0;
    }

    // A value below k (k at most 2**32 - 1), from one word: floor(word * k / 2**64).
    std::uint32_t below(std::uint32_t k) noexcept { return batch::draw_below(next(), k); }

    std::uint64_t key() const noexcept { return key_; }
    std::uint64_t game() const noexcept { return game_; }
    std::uint64_t taken() const noexcept { return taken_; }
    std::uint64_t spare() const noexcept { return spare_; }
    // The counts of another GameDraws of the same game, which drew on from these.
    void take_counts(const GameDraws& other) noexcept {
        taken_ = other.taken_;
        spare_ = other.spare_;
    }

private:
    std::uint64_t key_;
    std::uint64_t game_;
    std::uint64_t& taken_;
    std::uint64_t& spare_;
};

}  // namespace quorvels::game::play
