/*
 * Compares the frog lead after any move, known without playing one, with the lead after the grow,
 * which is played on a copy of the masks, and draws among the plies that share the better lead.
 */
#include "game/players/greedy.h"

namespace quorvels::game::players {

std::int16_t greedy_ply(const Position& position, GameDraws& draws) noexcept {
    const int side = position.to_move;
    const MaskPosition masks = masks_of(position);
    const Plies plies = legal_plies(masks);
    if (plies.move_count() == 0) return kGrow;
    const int after_move = frog_lead(masks.frogs(), side) + 1;
    MaskPosition grown = masks;
    players::play(grown, kGrow);
    const int after_grow = frog_lead(grown.frogs(), side);
    // At 5 frogs against 4 a move leads by 2. A grow that covers one opposing frog and none of its
    // own ties with that; one that covers two leads by 3 and wins.
    if (after_grow > after_move) return kGrow;
    // The moves come first in the index order, the grow after them.
    const unsigned choices = after_grow == after_move ? plies.count() : plies.move_count();
    return plies.nth(draws.below(choices));
}

int GreedyPlayer::choose_on(unsigned, const Position& position, std::uint32_t, GameDraws& draws) noexcept {
    return greedy_ply(position, draws);
}

void GreedyPlayer::play(std::span<const Position> positions, std::uint32_t horizon, const GameStreams& streams,
                        std::int16_t* plies) {
    auto work = [&](std::size_t begin, std::size_t end) noexcept {
        for (std::size_t i = begin; i < end; ++i) {
            GameDraws shared = streams.of(i);
            LocalDraws local(shared);
            GameDraws& draws = local.draws();
            // greedy_ply does not test for an end, so ended games get the grow here and take no
            // draw.
            plies[i] = end_of(positions[i], horizon) == End::None ? greedy_ply(positions[i], draws) : kGrow;
        }
    };
    pool_.run(positions.size(), 256, work);
}

}  // namespace quorvels::game::players
