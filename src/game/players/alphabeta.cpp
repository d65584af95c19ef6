/*
 * Chooses a ply by searching to a fixed depth on mask positions. alphabeta_choice settles how bits
 * are counted, then choose searches the root's children in turn with Search::negamax and collects
 * the plies that share the best value. Every score is from the view of the side to move, so it
 * changes sign at each ply on the way up. AlphaBetaPlayer::search repeats this for many games in
 * ranges given to pool_, which write separate slots and add to one atomic count.
 */
#include "game/players/alphabeta.h"

#include <algorithm>
#include <array>
#include <atomic>

namespace quorvels::game::players {
namespace {

// Beyond every score.
constexpr int kInfinity = kWinScore + (1 << 10);

struct Child {
    MaskPosition position;
    std::int16_t ply;
    int order;  // the parent's view of the child's static score: higher first
};

// Sorting shifts byte indices, not whole positions; an index is at most 210, so it fits. Entries
// from the count on stay uninitialised.
struct Children {
    std::array<Child, kMostPlies> items;
    std::array<std::uint8_t, kMostPlies> order;  // indices into items, best first

    const Child& operator[](unsigned k) const noexcept { return items[order[k]]; }
};

template <BitCounting kCounting>
int evaluate_in(const MaskPosition& position) noexcept {
    const int side = position.to_move;
    const int mobility = move_count<kCounting>(position, side) - move_count<kCounting>(position, other_side(side));
    // With 5 frogs against 4 and 10 moves against 17 this is 512 - 7 = 505.
    return kFrogScore * frog_lead<kCounting>(position.frogs(), side) + mobility;
}

template <BitCounting kCounting>
class Search {
public:
    explicit Search(std::uint32_t horizon) : horizon_(horizon) {}

    std::uint64_t visited() const noexcept { return visited_; }

    // The children of a position that has not ended, and their order: best
    // first by the parent's view of their static scores, index order among
    // equals (an insertion sort: no allocation, and short lists).
    unsigned ordered_children(const MaskPosition& position, int distance, Children& children) noexcept {
        const Plies plies = legal_plies<kCounting>(position);
        const unsigned count = plies.count();
        for (unsigned k = 0; k < count; ++k) {
            Child& child = children.items[k];
            child.ply = plies.nth<kCounting>(k);
            child.position = position;
            play(child.position, child.ply);
            const End end = end_of(child.position, horizon_);
            // Both scores are from the child's side, hence the minus. One ply below the root, a
            // child that has lost scores -(1048576 - 1), so it sorts at 1048575, ahead of every
            // unfinished one.
            child.order = -(end == End::None ? evaluate_in<kCounting>(child.position)
                                             : ended_score(child.position, end, distance + 1));
            unsigned at = k;
            // The strict comparison stops at an equal score: orders 5, 9, 5 give the indices 1, 0,
            // 2.
            for (; at > 0 && children.items[children.order[at - 1]].order < child.order; --at) {
                children.order[at] = children.order[at - 1];
            }
            children.order[at] = static_cast<std::uint8_t>(k);
        }
        return count;
    }

    // Fail-soft negamax: the exact value when it lies strictly between alpha
    // and beta, else a bound on the same side.
    int negamax(const MaskPosition& position, int depth, int alpha, int beta, int distance) noexcept {
        ++visited_;
        const End end = end_of(position, horizon_);
        // Tested before the depth, so that a game ending exactly at the last ply scores by its end
        // and not by its frogs and moves.
        if (end != End::None) return ended_score(position, end, distance);
        if (depth == 0) return evaluate_in<kCounting>(position);
        int best = -kInfinity;
        if (depth == 1) {
            // The children are scored anyway: ordering them would cost as much.
            const Plies plies = legal_plies<kCounting>(position);
            const unsigned count = plies.count();
            for (unsigned k = 0; k < count; ++k) {
                MaskPosition child = position;
                play(child, plies.nth<kCounting>(k));
                // A window of 3 to 8 here is -8 to -3 for the child; its -5 comes back as 5 and
                // raises alpha to 5.
                const int value = -negamax(child, 0, -beta, -alpha, distance + 1);
                best = std::max(best, value);
                alpha = std::max(alpha, value);
                if (alpha >= beta) break;
            }
            return best;
        }
        Children children;
        const unsigned count = ordered_children(position, distance, children);
        for (unsigned k = 0; k < count; ++k) {
            const int value = -negamax(children[k].position, depth - 1, -beta, -alpha, distance + 1);
            best = std::max(best, value);
            alpha = std::max(alpha, value);
            // The side one ply up already has a choice at least as good for it, so the remaining
            // children cannot change its result; best is then a lower bound.
            if (alpha >= beta) break;
        }
        return best;
    }

private:
    std::uint32_t horizon_;
    std::uint64_t visited_ = 0;
};

}  // namespace

int evaluate(const MaskPosition& position) noexcept { return evaluate_in<BitCounting::Shifts>(position); }

int ended_score(const MaskPosition& position, End end, int distance) noexcept {
    return ended_value(position.to_move, position.frogs(), end) * (kWinScore - distance);
}

namespace {

template <BitCounting kCounting>
AlphaBetaChoice choose(const Position& start, int depth, std::uint32_t horizon, GameDraws& draws) noexcept {
    Search<kCounting> search(horizon);
    const MaskPosition root = masks_of(start);
    const End end = end_of(root, horizon);
    if (end != End::None) return {kGrow, ended_score(root, end, 0), 1};
    Children children;
    const unsigned count = search.ordered_children(root, 0, children);
    // Each child searched with alpha one below the best so far: a child that
    // ties the best gets its exact value too, so that ties can be drawn.
    int best = -kInfinity;
    std::array<std::int16_t, kMostPlies> tied;
    unsigned ties = 0;
    for (unsigned k = 0; k < count; ++k) {
        // With best at 5 the child's beta is -4: a tie returns -5, inside the window and so exact,
        // while a worse child returns -4 or more and comes out at 4 or less. With beta at -5, a
        // worse child could be cut at -5 and pass for a tie.
        const int value = -search.negamax(children[k].position, depth - 1, -kInfinity, -(best - 1), 1);
        if (value > best) {
            best = value;
            ties = 0;
        }
        if (value == best) tied[ties++] = children[k].ply;
    }
    // The grow is always a child and beats -kInfinity, so there is at least one entry. They stand
    // in search order, so another ordering of the children would change which ply a given word
    // picks.
    const std::int16_t ply = ties == 1 ? tied[0] : tied[draws.below(ties)];
    return {ply, best, search.visited() + 1};
}

}  // namespace

AlphaBetaChoice alphabeta_choice(const Position& start, int depth, std::uint32_t horizon, GameDraws& draws) noexcept {
    if (counts_by_instruction()) return choose<BitCounting::Instruction>(start, depth, horizon, draws);
    return choose<BitCounting::Shifts>(start, depth, horizon, draws);
}

int AlphaBetaPlayer::choose_on(unsigned, const Position& position, std::uint32_t horizon, GameDraws& draws) noexcept {
    return alphabeta_choice(position, depth_, horizon, draws).ply;
}

void AlphaBetaPlayer::play(std::span<const Position> positions, std::uint32_t horizon, const GameStreams& streams,
                           std::int16_t* plies) {
    search(positions, horizon, streams, plies, nullptr);
}

std::uint64_t AlphaBetaPlayer::search(std::span<const Position> positions, std::uint32_t horizon,
                                      const GameStreams& streams, std::int16_t* plies, int* scores) {
    std::atomic<std::uint64_t> visited{0};
    auto work = [&](std::size_t begin, std::size_t end) noexcept {
        std::uint64_t here = 0;
        for (std::size_t i = begin; i < end; ++i) {
            GameDraws shared = streams.of(i);
            LocalDraws local(shared);
            GameDraws& draws = local.draws();
            const AlphaBetaChoice choice = alphabeta_choice(positions[i], depth_, horizon, draws);
            plies[i] = choice.ply;
            if (scores != nullptr) scores[i] = choice.score;
            here += choice.visited;
        }
        // Added once per range to keep threads off the shared counter; relaxed order is enough for
        // a bare sum.
        visited.fetch_add(here, std::memory_order_relaxed);
    };
    // work refers to locals and the caller's arrays, so run has to finish every range before it
    // returns.
    pool_.run(positions.size(), 4, work);
    return visited.load(std::memory_order_relaxed);
}

}  // namespace quorvels::game::players
