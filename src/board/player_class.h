// The Player class of the board module (player_type.cpp): its instance
// record, and a Player as the opponent of a Games call.
#pragma once

#include "python/python_api.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "board/object_replies.h"
#include "board/stream_counts.h"
#include "game/play/players.h"
#include "game/players/player.h"
#include "python/object_use.h"
#include "python/pending_error.h"

namespace quorvels::board {

struct PlayerObject {
    PyObject_HEAD
    game::players::BatchPlayer* player;  // owned
    StreamCounts* streams;               // owned
    PyObject* name;                      // strong: the name, as parsed
    std::uint64_t key;
    unsigned threads;
    // The use word of python/object_use.h: one call at a time plays.
    alignas(8) std::int64_t use_state;
};

// The class object, created on first use (borrowed: it lives for the process).
Outcome<PyObject*> get_player_class();

// Whether `object` is a Player.
Outcome<bool> is_player(PyObject* object);

// A Player as the opponent of one Games call (object_replies.h).
class PlayerReplies final : public ObjectReplies {
public:
    // RuntimeError when another call holds the player.
    static Outcome<std::unique_ptr<PlayerReplies>> take(PyObject* player);

    std::optional<game::batch::IntegerColumn> choose(const game::play::GameBatch& batch,
                                                     std::span<const std::uint32_t> games, int side) override;

    void keep() override;

private:
    explicit PlayerReplies(python::ObjectUse<PlayerObject> use) noexcept : use_(std::move(use)) {}

    python::ObjectUse<PlayerObject> use_;
    std::vector<game::play::Position> positions_;
    std::vector<std::uint64_t> taken_;
    std::vector<std::uint64_t> spare_;
    std::vector<game::play::GameDraws> draws_;
    std::vector<std::int16_t> ids_;
};

}  // namespace quorvels::board
