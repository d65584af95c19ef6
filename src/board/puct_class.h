// The Puct class of the board module (puct_type.cpp), and a Puct as the
// opponent of a Games call.
#pragma once

#include "python/python_api.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "board/object_replies.h"
#include "board/puct_object.h"
#include "python/object_use.h"
#include "python/pending_error.h"

namespace quorvels::board {

// The class object, created on first use (borrowed: it lives for the process).
Outcome<PyObject*> get_puct_class();

// Whether `object` is a Puct.
Outcome<bool> is_puct(PyObject* object);

// Whether a Puct has an evaluator bound to it (only such a one replies).
bool has_evaluator(PyObject* puct) noexcept;

// A Puct as the opponent of one Games call (object_replies.h): the waiting
// games searched at once, with its evaluator called once a wave (the
// interpreter lock held), its choices those of Puct.actions.
class PuctReplies final : public ObjectReplies {
public:
    // RuntimeError when another call holds the Puct.
    static Outcome<std::unique_ptr<PuctReplies>> take(PyObject* puct);

    // None when the evaluator fails or answers wrongly (take_error()).
    std::optional<game::batch::IntegerColumn> choose(const game::play::GameBatch& batch,
                                                     std::span<const std::uint32_t> games, int side) override;

    void keep() override;

private:
    explicit PuctReplies(python::ObjectUse<PuctObject> use) noexcept : use_(std::move(use)) {}

    python::ObjectUse<PuctObject> use_;
    std::vector<game::play::Position> positions_;
    std::vector<std::uint64_t> taken_;
    std::vector<std::uint64_t> spare_;
    std::vector<std::int16_t> ids_;
};

}  // namespace quorvels::board
