// A Player or Puct object replying to the agent in the rounds of one call of
// a Games: held exclusively for the call, so that no other call plays with it
// meanwhile. Game i of the batch draws as game first_game + i of the object's
// streams, as the object's own calls draw; the counts drawn stay with the
// call until keep(), so that a call that fails leaves the object as it was.
#pragma once

#include "python/python_api.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "board/stream_counts.h"
#include "game/play/players.h"
#include "python/pending_error.h"

namespace quorvels::board {

class ObjectReplies : public game::play::RoundPlayer {
public:
    // The games of a reset that sets the games' key start the object's
    // streams of those game indices over too, as their own streams do.
    void restart(std::uint64_t first_game, std::uint64_t count) noexcept {
        restarted_first_ = first_game;
        restarted_count_ = count;
    }

    // The draws of a call that succeeded, given to the object.
    virtual void keep() = 0;

    // Why the last round made no choice.
    PendingError take_error() noexcept { return std::move(*error_); }

protected:
    // One game's counts for this call: its own first (a game may be asked
    // again in the same call: a reset's openings), else the object's kept
    // ones unless the call restarted them, else none.
    void counts_of(const StreamCounts& kept, std::uint64_t game, std::uint64_t& taken,
                   std::uint64_t& spare) const noexcept {
        taken = 0;
        spare = 0;
        if (!drawn_.find(game, taken, spare) && game - restarted_first_ >= restarted_count_) {
            kept.find(game, taken, spare);
        }
    }

    void keep_into(StreamCounts& kept) const {
        kept.forget(restarted_first_, restarted_count_);
        kept.keep(drawn_);
    }

    std::nullopt_t fail(PendingError error) noexcept {
        error_.emplace(std::move(error));
        return std::nullopt;
    }

    StreamCounts drawn_;  // the counts of the games this call has drawn on

private:
    std::uint64_t restarted_first_ = 0;
    std::uint64_t restarted_count_ = 0;
    std::optional<PendingError> error_;
};

}  // namespace quorvels::board
