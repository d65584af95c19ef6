// AlphaZero-style search over many games at once, driven in waves. Each wave
// walks down every game's tree to one leaf and hands the leaves out (their
// boards and sides, from which a network reads observations and masks); the
// caller evaluates them and hands back one row of prior logits over the
// kActionCount flat ids and one value per leaf, for the leaf's side to move,
// in [-1, 1]; the search then expands the leaves, backs the values up and
// walks down to the next wave's leaves. Wave 0 evaluates the roots; each of
// the `simulations` waves after it adds one simulation to every game.
//
// At a node with N visits (its own evaluation and those below it) the walk
// takes the child with the highest
//     Q + E(N) * (P / (1 + n)),   E(N) = (c_init + log((1 + N + c_base) / c_base)) * sqrt(N),
// Q the child's mean value for the side to move at the node (0 for a child
// not yet visited), P its prior, n its visits; on a tie the first in the
// plies' index order (by direction, then by cell, then the grow: Plies).
// Priors are the softmax of the logits over the legal plies (the others are
// not read). At each root, Dirichlet(alpha) noise is mixed into the priors:
// (1 - fraction) * P + fraction * noise. E(N), the priors and the noise are
// computed in double and rounded to float once; Q, P / (1 + n) and the sums of
// values are float. A leaf where the game has ended is
// valued by its end (the outcome when it terminated, 0 when truncated), not
// handed out, and that wave's simulation ends there.
//
// The result of a game: the root children's visit counts by flat id, the
// root's mean value (its evaluation and every value backed up through it),
// and the ply: drawn with probability proportional to visits ** (1 /
// temperature), or at temperature 0 the most visited, ties drawn uniformly. A
// game that has ended at its root is not searched: the grow, no visits, its
// ended value. Game g draws (noise, the choice) from its stream (GameStreams).
//
// The trees live in one node pool of count * (simulations + 1) nodes (a
// simulation adds at most one) and one edge pool (the legal plies of every
// expanded node, at most kMostPlies each, in blocks of 65,536), both kept
// from search to search.
// The walks of a few games at a time go down their trees side by side, one
// level each in turn, so that their reads of memory overlap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "game/batch/integer_column.h"
#include "game/batch/observations.h"
#include "game/players/mask_position.h"
#include "game/players/search_draws.h"
#include "game/players/worker_pool.h"

namespace quorvels::game::players {

// The float32 values of a leaf's observation planes.
inline constexpr std::size_t kPlaneValues = batch::kPlaneValuesPerBoard;

struct PuctSettings {
    std::uint32_t simulations;  // 1 to kMostPuctSimulations
    float c_init;
    float c_base;
    float dirichlet_alpha;     // > 0
    float dirichlet_fraction;  // in [0, 1]; 0 draws no noise
    float temperature;         // >= 0
};

inline constexpr PuctSettings kDefaultPuct = {200, 1.25f, 19652.0f, 0.3f, 0.25f, 1.0f};

// A leaf's evaluation that the search refuses: a value, or the logit of a
// legal ply (action), that is not finite.
struct BadEvaluation {
    std::size_t leaf;
    int action;  // -1 for the value
};

// The edges of the expanded nodes, in two columns: what a walk reads of every
// edge of a node (kept up to date by the backups, so that scoring the edges
// divides nothing), and the rest.
struct EdgeScore {
    float q;  // value / visits: the mean value for the side to move at the parent; 0 before the first visit
    float u;  // prior / (1 + visits)
};

struct PuctEdge {
    float value;  // the sum of the values backed up through it, for the side to move at the parent
    std::int32_t visits;
    float prior;
    std::uint32_t link;  // ply << kPlyShift | the child node, 0 until a walk first takes the edge

    std::int16_t ply() const noexcept { return static_cast<std::int16_t>(link >> kPlyShift); }
    std::uint32_t child() const noexcept { return link & kChildMask; }

    static constexpr unsigned kPlyShift = 22;
    static constexpr std::uint32_t kChildMask = (std::uint32_t{1} << kPlyShift) - 1;
};

// The most simulations of one search: a game's nodes are numbered in 22 bits.
inline constexpr std::uint32_t kMostPuctSimulations = PuctEdge::kChildMask - 1;

struct PuctNode {
    std::uint32_t first_edge;  // in the edge pool
    std::uint32_t visits;
    float value;          // the sum of the values backed up through it, for its side to move
    std::uint16_t edges;  // 0 until expanded
    std::int8_t ended;    // 1 where the game has ended
    std::int8_t ended_value;
};

// A step of a walk down a game's tree: the node reached and the edge taken to it.
struct PuctStep {
    std::uint32_t node;
    std::uint32_t edge;
};

// The edges of every tree, in blocks that never move: a node's edges lie in
// one block, at the indices claim() hands out, and the blocks are kept for
// the next search.
class EdgePool {
public:
    void clear() noexcept {
        size_ = 0;
        used_ = 0;
    }

    // The index of the first of `count` contiguous edges, count at most
    // kMostPlies; std::bad_alloc when no block can be had or the indices run out.
    std::uint32_t claim(std::size_t count);

    PuctEdge* edges(std::uint32_t first) noexcept { return blocks_[first >> kBlockShift]->edges + (first & kMask); }
    EdgeScore* scores(std::uint32_t first) noexcept { return blocks_[first >> kBlockShift]->scores + (first & kMask); }

    std::size_t used() const noexcept { return used_; }
    std::size_t bytes() const noexcept { return blocks_.size() * sizeof(Block); }

private:
    static constexpr unsigned kBlockShift = 16;
    static constexpr std::size_t kBlockSize = std::size_t{1} << kBlockShift;
    static constexpr std::size_t kMask = kBlockSize - 1;
    static_assert(kBlockSize >= kMostPlies);

    struct Block {
        EdgeScore scores[kBlockSize];
        PuctEdge edges[kBlockSize];
    };

    std::vector<std::unique_ptr<Block>> blocks_;
    std::size_t size_ = 0;  // the indices handed out, the ends of blocks that a claim skipped included
    std::size_t used_ = 0;
};

class PuctSearch {
public:
    explicit PuctSearch(unsigned threads) : pool_(threads) {}

    // A new search of `count` games from their positions; the positions are
    // copied. The first wave's leaves are the roots that have not ended.
    // Throws std::bad_alloc when the pools cannot grow.
    // Game g draws from streams.of(g), whose counts must stay until results().
    void start(std::span<const Position> positions, std::uint32_t horizon, const PuctSettings& settings,
               const GameStreams& streams);

    bool done() const noexcept { return wave_ > settings_.simulations; }

    // This wave's leaves, in the order of their games: the position of each
    // and the index of its game.
    std::size_t leaf_count() const noexcept { return leaf_games_.size(); }
    const Position& leaf(std::size_t row) const noexcept { return games_[leaf_games_[row]].leaf_position; }
    std::uint32_t leaf_game(std::size_t row) const noexcept { return leaf_games_[row]; }

    // The network's inputs for the leaves: leaf_count() blocks of
    // kPlaneValues float32 planes, and of kActionCount mask bytes.
    void observe_leaves(float* planes, unsigned char* masks) noexcept;

    // Takes the leaves' evaluations (logits leaf_count() rows of
    // kActionCount, values leaf_count()), expands and backs up, and walks to
    // the next wave's leaves. An evaluation with a value, or a legal ply's
    // logit, that is not finite changes nothing: the first such one is
    // returned (by row, the value before the logits, the logits by id).
    // Throws std::bad_alloc when the edge pool cannot grow; the search must
    // then be started again. Not once done().
    std::optional<BadEvaluation> advance(const float* logits, const float* values);

    // Once done(): count plies, count rows of kActionCount visit counts, and
    // count root values (any of them may be null).
    void results(std::int16_t* plies, std::uint32_t* visits, float* values) noexcept;

    std::size_t pool_bytes() const noexcept {
        return nodes_.capacity() * sizeof(PuctNode) + paths_.capacity() * sizeof(PuctStep) + edges_.bytes();
    }
    std::size_t edges_used() const noexcept { return edges_.used(); }

private:
    struct Game {
        std::uint32_t leaf;  // the node waiting for its evaluation, kNoLeaf when none
        std::uint32_t nodes;
        std::uint32_t depth;  // the steps of the walk to the leaf, the root's included
        Position root;
        MaskPosition root_masks;
        Position leaf_position;
        std::int16_t leaf_plies[kMostPlies];  // in the plies' index order
    };

    static constexpr std::uint32_t kNoLeaf = 0xFFFFFFFFu;
    // Walks that go down side by side.
    static constexpr std::size_t kWalkGroup = 8;
    // The games a worker takes at a time.
    static constexpr std::size_t kGamesAChunk = 4 * kWalkGroup;

    std::size_t per_game() const noexcept { return settings_.simulations + std::size_t{1}; }
    PuctNode* block(std::size_t game) noexcept { return nodes_.data() + game * per_game(); }
    PuctStep* path(std::size_t game) noexcept { return paths_.data() + game * per_game(); }
    void walk_to_leaves(std::size_t begin, std::size_t end) noexcept;
    void back_up(std::size_t game, std::uint32_t depth, float value) noexcept;
    void expand(std::size_t game, const float* logits, float value) noexcept;
    void gather_leaves();
    std::optional<BadEvaluation> take_evaluations(const float* logits, const float* values) noexcept;
    void set_leaf(Game& game, std::uint32_t node, const MaskPosition& masks) noexcept;

    mutable WorkerPool pool_;
    PuctSettings settings_{};
    std::uint32_t horizon_ = 0;
    GameStreams streams_{};
    std::uint32_t wave_ = 0;
    std::vector<Game> games_;
    // Read for every game between the parallel phases, so kept apart from Game:
    std::vector<std::uint16_t> leaf_sizes_;    // the leaf's legal plies, 0 when it has none
    std::vector<std::uint32_t> rows_;          // the leaf's row in this wave
    std::vector<std::uint32_t> edge_offsets_;  // where the leaf's edges go
    std::vector<PuctNode> nodes_;
    std::vector<PuctStep> paths_;  // each game's walk to its leaf, per_game() steps of room
    EdgePool edges_;
    std::vector<std::uint32_t> leaf_games_;
    std::vector<float> explore_;  // E(N) by N
};

}  // namespace quorvels::game::players
