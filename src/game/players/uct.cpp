/*
 * Each game's tree is kept in one flat block of nodes linked by indices, where 0 is the root and
 * also ends a list of children. search_game() repeats walk, expansion, rollout and backup in that
 * block, then reads the result off the root's children. uct_search() picks its bit counting
 * variant, and UctPlayer runs it over a batch on the worker pool, with the thread's number
 * selecting the block. A node is written whole before it is read, so a block needs no clearing
 * between games.
 */
#include "game/players/uct.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace quorvels::game::players {
namespace {

// The value of uniformly random play from `position` to the game's end, for
// its side to move.
template <BitCounting kCounting>
int rollout(MaskPosition position, std::uint32_t horizon, GameDraws& draws, std::uint64_t& plies) noexcept {
    // Play can end with either side to move, and ended_value() speaks for the one to move at the
    // end, so a 1 there becomes -1 when that is not the side that started.
    const int side = position.to_move;
    for (;;) {
        const End end = end_of(position, horizon);
        if (end != End::None) {
            const int value = ended_value(position.to_move, position.frogs(), end);
            return position.to_move == side ? value : -value;
        }
        const Plies legal = legal_plies<kCounting>(position);
        play(position, legal.nth<kCounting>(draws.below(legal.count())));
        ++plies;
    }
}

// A new node for `position`, reached by `ply`.
UctNode node_for(const MaskPosition& position, std::int16_t ply, std::uint32_t horizon) noexcept {
    UctNode node{};
    node.ply = ply;
    // Counting is put off until a walk passes through the node, since one that gets only its first
    // rollout never needs it. An ended node stays uncounted, as the walk stops there before it
    // looks at the count.
    node.legal = kUncounted;
    const End end = end_of(position, horizon);
    if (end != End::None) {
        node.ended = 1;
        node.ended_value = static_cast<std::int8_t>(ended_value(position.to_move, position.frogs(), end));
    }
    return node;
}

// The child of a node that has tried all its plies with the highest UCB score.
std::uint32_t best_child(const UctNode* block, const UctNode& node, float exploration) noexcept {
    // A node whose plies are all tried has been visited at least once per child, so the logarithm
    // is not negative. With exploration 2 and 4 visits the spread is about 2.355: a child with
    // score 2 in 2 visits gets 1 + 1.665 = 2.665 and beats one with score 0 in 1 visit, at 2.355.
    const auto spread = static_cast<float>(exploration * std::sqrt(std::log(static_cast<double>(node.visits))));
    std::uint32_t best = 0;
    float best_score = -INFINITY;
    for (std::uint32_t at = node.first_child; at != 0; at = block[at].next_sibling) {
        const UctNode& child = block[at];
        const float visits = static_cast<float>(child.visits);
        const float score = static_cast<float>(child.score) / visits + spread / std::sqrt(visits);
        // Children are linked newest first, so the strict comparison leaves a tie with the ply
        // tried last.
        if (score > best_score) {
            best_score = score;
            best = at;
        }
    }
    return best;
}

// A ply of the node not yet tried, drawn uniformly among those.
template <BitCounting kCounting>
std::int16_t untried_ply(const UctNode* block, const UctNode& node, const MaskPosition& position,
                         GameDraws& draws) noexcept {
    Plies untried = legal_plies<kCounting>(position);
    // No list of untried plies is stored: the legal set is rebuilt and the children's plies struck
    // out. The caller has checked that children is below legal, so at least one remains to draw.
    for (std::uint32_t at = node.first_child; at != 0; at = block[at].next_sibling) untried.remove(block[at].ply);
    return untried.nth<kCounting>(draws.below(untried.count()));
}

template <BitCounting kCounting>
UctResult search_game(const Position& root, const UctSettings& settings, std::uint32_t horizon, GameDraws& draws,
                      UctNode* block, std::uint32_t* visits) noexcept {
    // Cleared before the early return below, so that a game already ended still yields a row of
    // zeros.
    if (visits != nullptr) std::fill_n(visits, kActionCount, 0u);
    const MaskPosition start = masks_of(root);
    block[0] = node_for(start, kGrow, horizon);
    if (block[0].ended != 0) return {kGrow, static_cast<float>(block[0].ended_value), 0, 1};
    std::uint32_t nodes = 1;
    std::uint64_t plies = 0;
    for (std::uint32_t simulation = 0; simulation < settings.simulations; ++simulation) {
        MaskPosition position = start;
        std::uint32_t at = 0;
        int value;  // for the side to move at the node reached
        for (;;) {
            UctNode& node = block[at];
            if (node.ended != 0) {
                value = node.ended_value;
                break;
            }
            if (node.legal == kUncounted) {
                node.legal = static_cast<std::uint16_t>(legal_plies<kCounting>(position).count());
            }
            // best_child() gets its turn only when every legal ply has a child, and each child is
            // backed up in the simulation that made it, so no score there divides by zero visits.
            if (node.children < node.legal) {
                const std::int16_t ply = untried_ply<kCounting>(block, node, position, draws);
                play(position, ply);
                ++plies;
                const std::uint32_t child = nodes++;
                block[child] = node_for(position, ply, horizon);
                block[child].parent = at;
                // The child goes to the head of the list. It must take over the old head before
                // first_child is overwritten, or the earlier children would be lost.
                block[child].next_sibling = node.first_child;
                node.first_child = child;
                ++node.children;
                at = child;
                value = block[child].ended != 0 ? block[child].ended_value
                                                : rollout<kCounting>(position, horizon, draws, plies);
                break;
            }
            at = best_child(block, node, settings.exploration);
            play(position, block[at].ply);
            ++plies;
        }
        // Up to the root: the side that moved into each node sees the
        // negative of the value for the side to move there.
        for (;;) {
            // The flip comes before the addition because score is kept for the side that moved
            // into the node. A leaf worth 1 to its side to move adds -1 there, 1 at its parent and
            // -1 one level higher.
            value = -value;
            UctNode& node = block[at];
            node.score += value;
            ++node.visits;
            if (at == 0) break;
            at = node.parent;
        }
    }

    // The most visited child, then the higher mean, then a draw.
    const UctNode& top = block[0];
    std::uint32_t most = 0;
    for (std::uint32_t at = top.first_child; at != 0; at = block[at].next_sibling)
        most = std::max(most, block[at].visits);
    std::int16_t tied[kMostPlies];
    unsigned ties = 0;
    double best_mean = -INFINITY;
    for (std::uint32_t at = top.first_child; at != 0; at = block[at].next_sibling) {
        const UctNode& child = block[at];
        if (visits != nullptr) visits[child.ply] = child.visits;
        if (child.visits != most) continue;
        const double mean = static_cast<double>(child.score) / child.visits;
        // A higher mean empties the list, and the equality test after it then admits the child:
        // means of 0.2, 0.5 and 0.5 leave the last two tied.
        if (mean > best_mean) {
            best_mean = mean;
            ties = 0;
        }
        if (mean == best_mean) tied[ties++] = child.ply;
    }
    // A word is drawn only when two or more children tie. At least one simulation must have run,
    // since it is what gives the root a child and a visit.
    const std::int16_t ply = ties == 1 ? tied[0] : tied[draws.below(ties)];
    // The root's score also counts for the side opposite the one to move, hence the minus: -30
    // over 200 visits gives 0.15.
    const float value = -static_cast<float>(top.score) / static_cast<float>(top.visits);
    return {ply, value, plies, nodes};
}

}  // namespace

UctResult uct_search(const Position& root, const UctSettings& settings, std::uint32_t horizon, GameDraws& draws,
                     UctNode* block, std::uint32_t* visits) noexcept {
    // Chosen once per game, so that the loops of the search carry no test for it.
    if (counts_by_instruction()) {
        return search_game<BitCounting::Instruction>(root, settings, horizon, draws, block, visits);
    }
    return search_game<BitCounting::Shifts>(root, settings, horizon, draws, block, visits);
}

void UctPlayer::reserve_blocks(unsigned threads) {
    // The block only grows here. Searches hold pointers into the vector, so it must not be resized
    // while one runs.
    if (nodes_.size() < threads * block_size()) nodes_.resize(threads * block_size());
}

int UctPlayer::choose_on(unsigned thread, const Position& position, std::uint32_t horizon, GameDraws& draws) noexcept {
    return uct_search(position, settings_, horizon, draws, nodes_.data() + thread * block_size(), nullptr).ply;
}

void UctPlayer::play(std::span<const Position> positions, std::uint32_t horizon, const GameStreams& streams,
                     std::int16_t* plies) {
    search(positions, horizon, streams, plies, nullptr, nullptr);
}

UctTotals UctPlayer::search(std::span<const Position> positions, std::uint32_t horizon, const GameStreams& streams,
                            std::int16_t* plies, float* values, std::uint32_t* visits) {
    // A thread searches one game at a time, each in its thread's block.
    const std::size_t per_game = block_size();
    std::atomic<std::uint64_t> played{0};
    std::atomic<std::uint64_t> nodes{0};
    auto work = [&](std::size_t begin, std::size_t end, unsigned thread) noexcept {
        UctTotals here{0, 0};
        UctNode* block = nodes_.data() + thread * per_game;
        for (std::size_t i = begin; i < end; ++i) {
            GameDraws shared = streams.of(i);
            // Declared after shared, and so destroyed before it at the end of each game, when the
            // counts are put back through the reference it holds.
            LocalDraws local(shared);
            GameDraws& draws = local.draws();
            const UctResult result = uct_search(positions[i], settings_, horizon, draws, block,
                                                visits == nullptr ? nullptr : visits + i * kActionCount);
            plies[i] = result.ply;
            if (values != nullptr) values[i] = result.value;
            here.plies += result.plies;
            here.nodes += result.nodes;
        }
        // Added once per call rather than per ply or rollout, to keep threads off the shared
        // counters.
        played.fetch_add(here.plies, std::memory_order_relaxed);
        nodes.fetch_add(here.nodes, std::memory_order_relaxed);
    };
    // Chunks of one game let a thread that finishes early take over single waiting games. Without
    // workers the whole batch arrives as one range, which the loop in work also covers.
    pool_.run(positions.size(), 1, work);
    return {played.load(std::memory_order_relaxed), nodes.load(std::memory_order_relaxed)};
}

}  // namespace quorvels::game::players
