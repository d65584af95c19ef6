// The draw counts that an object choosing plies (Player, Puct) keeps between
// calls: for each game index whose stream has drawn, the words it has taken
// and its spare word (game_draws.h), so that a game's draws go on from call
// to call whatever the batch it comes in. A call gathers the counts of its
// games into columns, the search draws on from them, and the call keeps them.
#pragma once

#include "python/python_api.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "game/players/search_draws.h"

namespace quorvels::board {

// The counts of one batch's games, first_game + i for i below count, as the
// players' GameStreams columns.
class BatchStreams {
public:
    BatchStreams(std::uint64_t key, std::uint64_t first_game, std::size_t count)
        : taken_(count), spare_(count), streams_{key, first_game, taken_.data(), spare_.data()} {}
    BatchStreams(const BatchStreams&) = delete;
    BatchStreams& operator=(const BatchStreams&) = delete;

    const game::players::GameStreams& streams() const noexcept { return streams_; }

private:
    friend class StreamCounts;

    std::vector<std::uint64_t> taken_;
    std::vector<std::uint64_t> spare_;
    game::players::GameStreams streams_;
};

class StreamCounts {
public:
    // The columns of games first_game .. first_game + count - 1 of `key`, each
    // from the counts kept for it (from its first word when none are).
    void gather(BatchStreams& batch) const;

    // Keeps the counts of the batch's games that have drawn.
    void keep(const BatchStreams& batch);

    // One game's counts: false (and taken, spare untouched) when none are kept.
    bool find(std::uint64_t game, std::uint64_t& taken, std::uint64_t& spare) const;
    // Keeps one game's counts (none for a game that has not drawn).
    void keep(std::uint64_t game, std::uint64_t taken, std::uint64_t spare);
    // Keeps every count of `other`, in place of those kept for its games.
    void keep(const StreamCounts& other);
    // Drops the counts of games first_game .. first_game + count - 1: they draw from their first word again.
    void forget(std::uint64_t first_game, std::uint64_t count);

    // The pickled form: a game index and the words its stream has taken, two
    // little-endian uint64 a game, by index (the spare word follows from the
    // two: GameDraws::spare_after).
    std::vector<unsigned char> to_bytes() const;

    // The counts of `bytes` in that form for `key`; none when their length is
    // not a multiple of 16.
    static std::optional<StreamCounts> from_bytes(std::uint64_t key, std::span<const unsigned char> bytes);

    static constexpr std::size_t kBytesAGame = 16;

private:
    struct Counts {
        std::uint64_t taken = 0;
        std::uint64_t spare = 0;
    };

    std::unordered_map<std::uint64_t, Counts> games_;
};

}  // namespace quorvels::board
