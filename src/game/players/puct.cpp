/*
 * Runs a PUCT tree search over many games at once, in waves that each bring at most one leaf per
 * game out for evaluation. start() makes the roots the first leaves; observe_leaves() then writes
 * the evaluator's inputs, and advance() checks the answers, expands the leaves, backs their values
 * up and walks each game to its next leaf, until the simulations are done and results() reads the
 * roots. Each tree is worked on by one worker at a time, while the edge pool they share grows only
 * between the parallel passes, in gather_leaves().
 */
#include "game/players/puct.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>

#if QUORVELS_X86_KERNELS
#include <emmintrin.h>
#endif

namespace quorvels::game::players {
namespace {

// The first of the highest Q + explore * U over a node's edges. The scores go
// four at a time, without a branch on each, into `scratch`, and then the
// first that equals their maximum is looked for: the same float products and
// sums, and the same edge, as one pass keeping the first strictly higher.
inline std::uint16_t best_edge(const EdgeScore* scores, std::uint16_t count, float explore, float* scratch) noexcept {
    std::uint16_t k = 0;
    float best = -INFINITY;
#if QUORVELS_X86_KERNELS
    // The loads below read two scores as four floats, q and u in turn, which needs the struct to
    // be just those two.
    static_assert(sizeof(EdgeScore) == 2 * sizeof(float));
    const __m128 factor = _mm_set1_ps(explore);
    __m128 top = _mm_set1_ps(-INFINITY);
    for (; k + 4 <= count; k += 4) {
        const __m128 low = _mm_loadu_ps(&scores[k].q);
        const __m128 high = _mm_loadu_ps(&scores[k + 2].q);
        // From q0 u0 q1 u1 and q2 u2 q3 u3, lanes 0 and 2 of each give the four q, lanes 1 and 3
        // the four u.
        const __m128 q = _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 u = _mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 score = _mm_add_ps(q, _mm_mul_ps(factor, u));
        _mm_storeu_ps(scratch + k, score);
        top = _mm_max_ps(top, score);
    }
    // Swapping halves leaves the larger of lanes 0 and 2 in lane 0 and of lanes 1 and 3 in lane 1;
    // swapping neighbours then brings the maximum of all four to lane 0.
    top = _mm_max_ps(top, _mm_shuffle_ps(top, top, _MM_SHUFFLE(1, 0, 3, 2)));
    top = _mm_max_ps(top, _mm_shuffle_ps(top, top, _MM_SHUFFLE(2, 3, 0, 1)));
    best = _mm_cvtss_f32(top);
#endif
    // The edges left over from the groups of four, or all of them without the kernel: of 10 edges,
    // 8 and 9 are scored here.
    for (std::uint16_t j = k; j < count; ++j) {
        scratch[j] = scores[j].q + explore * scores[j].u;
        best = std::max(best, scratch[j]);
    }
    // best was taken from the very values in scratch, so one of them equals it and the last loop
    // needs no bound. This rests on count being at least 1 and on no score being NaN.
    std::uint16_t at = 0;
#if QUORVELS_X86_KERNELS
    const __m128 wanted = _mm_set1_ps(best);
    for (; at + 4 <= count; at += 4) {
        const int equal = _mm_movemask_ps(_mm_cmpeq_ps(_mm_loadu_ps(scratch + at), wanted));
        // The lowest lane is the lowest bit, so the trailing zeros lead to the first equal edge:
        // at 4, a mask of binary 1010 gives edge 5.
        if (equal != 0) return static_cast<std::uint16_t>(at + std::countr_zero(static_cast<unsigned>(equal)));
    }
#endif
    while (scratch[at] != best) ++at;
    return at;
}

// A new node for `position`: ended, or waiting for its evaluation.
PuctNode node_for(const MaskPosition& position, std::uint32_t horizon) noexcept {
    PuctNode node{};
    const End end = end_of(position, horizon);
    if (end != End::None) {
        node.ended = 1;
        // back_up() adds this to the node without a change of sign, just as it does an
        // evaluation's value.
        node.ended_value = static_cast<std::int8_t>(ended_value(position.to_move, position.frogs(), end));
    }
    return node;
}

}  // namespace

// Hands out consecutive edges that never straddle two blocks, so that a node's edges can be read
// through one pointer; count must not exceed kBlockSize. If a block held 16 edges, a claim of 5 at
// size_ 14 would skip to 16 and return 16. used_ leaves the skipped edges out, size_ counts them.
std::uint32_t EdgePool::claim(std::size_t count) {
    if ((size_ & kMask) + count > kBlockSize) size_ = (size_ | kMask) + 1;
    // Nodes and paths keep edge indices in 32 bits, so the pool refuses to grow past them.
    if (size_ + count > std::size_t{0xFFFFFFFFu}) throw std::bad_alloc();
    if ((size_ >> kBlockShift) == blocks_.size()) blocks_.push_back(std::make_unique_for_overwrite<Block>());
    const auto first = static_cast<std::uint32_t>(size_);
    size_ += count;
    used_ += count;
    return first;
}

void PuctSearch::set_leaf(Game& game, std::uint32_t node, const MaskPosition& masks) noexcept {
    game.leaf = node;
    game.leaf_position.board = game.root.board;
    // The copy of the root's board is brought to the leaf from the difference between the two
    // masks, so root_masks has to match game.root.
    write_changes(game.leaf_position.board, game.root_masks, masks);
    game.leaf_position.to_move = masks.to_move;
    game.leaf_position.plies = masks.plies;
    // The plies in their index order, listed without the running counts
    // that legal_plies keeps for drawing one.
    const std::uint64_t own = masks.to_move == play::kRed ? masks.red : masks.blue;
    std::uint16_t count = 0;
    for (std::size_t dir = 0; dir < kDirectionCount; ++dir) {
        for (std::uint64_t cells = own & batch::targets_from(masks.empty, dir); cells != 0; cells &= cells - 1) {
            // Cell 10 in direction 3 makes ply 8 * 10 + 3 = 83.
            game.leaf_plies[count++] = static_cast<std::int16_t>(8 * std::countr_zero(cells) + static_cast<int>(dir));
        }
    }
    game.leaf_plies[count++] = kGrow;
    // The game's index comes from its address, so `game` must be an element of games_. The size is
    // at least 1, since the grow is listed for every leaf, and a size above 0 is what marks a game
    // as waiting for its evaluation.
    leaf_sizes_[static_cast<std::size_t>(&game - games_.data())] = count;
}

void PuctSearch::start(std::span<const Position> positions, std::uint32_t horizon, const PuctSettings& settings,
                       const GameStreams& streams) {
    const std::size_t count = positions.size();
    assert(settings.simulations >= 1 && settings.simulations <= kMostPuctSimulations);
    assert(settings.dirichlet_alpha > 0.0f && settings.c_base > 0.0f && settings.temperature >= 0.0f);
    settings_ = settings;
    horizon_ = horizon;
    streams_ = streams;
    wave_ = 0;
    games_.resize(count);
    leaf_sizes_.assign(count, 0);
    rows_.resize(count);
    edge_offsets_.resize(count);
    // A wave adds at most one node to a game, so 100 simulations need 101 with the root. A path
    // visits a node once at most and fits in the same number of steps.
    nodes_.resize(count * (settings.simulations + std::size_t{1}));
    paths_.resize(nodes_.size());
    edges_.clear();
    // E(N) for every N a walk can meet: at most one visit a wave.
    explore_.resize(settings.simulations + std::size_t{2});
    // Worked out once here, as the walks need a factor at every level. With c_init 1 and c_base 5,
    // four visits give (1 + log(10 / 5)) * 2, about 3.39.
    for (std::size_t n = 0; n < explore_.size(); ++n) {
        const double visits = static_cast<double>(n);
        const double c_base = settings.c_base;
        explore_[n] =
            static_cast<float>((settings.c_init + std::log((1.0 + visits + c_base) / c_base)) * std::sqrt(visits));
    }
    auto work = [&](std::size_t begin, std::size_t end) noexcept {
        for (std::size_t g = begin; g < end; ++g) {
            Game& game = games_[g];
            game.root = positions[g];
            game.nodes = 1;
            PuctNode& root = block(g)[0];
            game.root_masks = masks_of(game.root);
            root = node_for(game.root_masks, horizon_);
            // The root has no edge leading to it; the 0 is a filler, and back_up() returns at step
            // 0 before using it.
            path(g)[0] = {0, 0};
            game.depth = 1;
            game.leaf = kNoLeaf;
            // An ended root keeps a leaf size of 0, so it never gets a row, and the walks pass it
            // over.
            if (root.ended == 0) set_leaf(game, 0, game.root_masks);
        }
    };
    pool_.run(count, kGamesAChunk, work);
    gather_leaves();
}

// Runs on the calling thread between the parallel passes, because claim() can add a block that
// workers would otherwise see appear. Going in game order also makes rows and edge offsets
// independent of which worker found a leaf. Leaf sizes 5, 0, 3 give games 0 and 2 the rows 0 and
// 1, and leaf_games_ becomes {0, 2}.
void PuctSearch::gather_leaves() {
    // Rows and edge offsets in game order.
    std::uint32_t rows = 0;
    for (std::size_t g = 0; g < games_.size(); ++g) {
        if (leaf_sizes_[g] == 0) continue;
        rows_[g] = rows++;
        edge_offsets_[g] = edges_.claim(leaf_sizes_[g]);
    }
    leaf_games_.resize(rows);
    for (std::size_t g = 0; g < games_.size(); ++g) {
        if (leaf_sizes_[g] != 0) leaf_games_[rows_[g]] = static_cast<std::uint32_t>(g);
    }
}

// Both outputs go by row, not by game: they need room for leaf_count() rows, of kPlaneValues
// floats and of kActionCount bytes.
void PuctSearch::observe_leaves(float* planes, unsigned char* masks) noexcept {
    // The leaves' boards a block at a time into the frame, for the planes'
    // kernel; each mask from the leaf's plies, which its walk has listed.
    constexpr std::size_t kBlock = 64;
    auto work = [&](std::size_t begin, std::size_t end) noexcept {
        Board boards[kBlock];
        std::int8_t sides[kBlock];
        for (std::size_t first = begin; first < end; first += kBlock) {
            // The last block can be short: a chunk of 100 rows goes as 64 and 36.
            const std::size_t size = std::min(kBlock, end - first);
            for (std::size_t k = 0; k < size; ++k) {
                const Position& position = leaf(first + k);
                boards[k] = position.board;
                sides[k] = static_cast<std::int8_t>(position.to_move);
            }
            const batch::IntegerColumn side_column{reinterpret_cast<const unsigned char*>(sides), 1,
                                                   batch::IntegerType::I8, false};
            batch::observation_planes(boards, size, side_column, batch::PlaneValue::Float32,
                                      reinterpret_cast<unsigned char*>(planes + first * kPlaneValues));
        }
        for (std::size_t row = begin; row < end; ++row) {
            unsigned char* mask = masks + row * kActionCount;
            std::memset(mask, 0, kActionCount);
            // Locals: the byte stores could otherwise change the count and the plies.
            const std::uint32_t g = leaf_games_[row];
            const std::int16_t* plies = games_[g].leaf_plies;
            const std::uint16_t count = leaf_sizes_[g];
            for (std::uint16_t k = 0; k < count; ++k) mask[plies[k]] = 1;
        }
    };
    pool_.run(leaf_count(), kGamesAChunk, work);
}

std::optional<BadEvaluation> PuctSearch::take_evaluations(const float* logits, const float* values) noexcept {
    // Every row is checked before any tree takes one, so that a refusal
    // leaves every tree as it was. Rows are checked in chunks on the
    // workers; the first bad row wins.
    std::atomic<std::size_t> first_bad{leaf_count()};
    auto work = [&](std::size_t begin, std::size_t end) noexcept {
        for (std::size_t row = begin; row < end; ++row) {
            const std::uint32_t g = leaf_games_[row];
            const Game& game = games_[g];
            const float* logit = logits + row * kActionCount;
            bool finite = std::isfinite(values[row]);
            // Only the legal plies' logits are tested, since expand() reads no others; an illegal
            // ply's logit may be infinite or NaN.
            for (std::uint16_t k = 0; k < leaf_sizes_[g]; ++k) finite &= std::isfinite(logit[game.leaf_plies[k]]);
            if (finite) continue;
            std::size_t seen = first_bad.load(std::memory_order_relaxed);
            // Lowers first_bad to this row unless a smaller one is there. A failed exchange
            // reloads `seen`, so the test repeats on the fresh value: bad rows 7 and 3, met in
            // either order, leave 3.
            while (row < seen && !first_bad.compare_exchange_weak(seen, row, std::memory_order_relaxed)) {
            }
            // The chunk's later rows are higher and could not win.
            return;
        }
    };
    pool_.run(leaf_count(), kGamesAChunk, work);
    const std::size_t row = first_bad.load(std::memory_order_relaxed);
    if (row == leaf_count()) return std::nullopt;
    // A bad value is reported ahead of the row's logits, with -1 in place of a ply.
    if (!std::isfinite(values[row])) return BadEvaluation{row, -1};
    const Game& game = games_[leaf_games_[row]];
    // No end test is needed: the row is known to be bad and its value is finite, so one of its
    // legal logits is not.
    for (std::uint16_t k = 0;; ++k) {
        const std::int16_t ply = game.leaf_plies[k];
        if (!std::isfinite(logits[row * kActionCount + static_cast<std::size_t>(ply)])) return BadEvaluation{row, ply};
    }
}

// A refusal returns before wave_ moves on, so the same wave can be offered again with other
// evaluations.
std::optional<BadEvaluation> PuctSearch::advance(const float* logits, const float* values) {
    if (std::optional<BadEvaluation> bad = take_evaluations(logits, values)) return bad;
    // The first wave only evaluates the roots, so the calls number one more than the simulations:
    // with 2, waves 0 and 1 expand and walk, and wave 2 expands without walking.
    const bool walks = wave_ < settings_.simulations;
    auto work = [&](std::size_t begin, std::size_t end) noexcept {
        for (std::size_t first = begin; first < end; first += kWalkGroup) {
            const std::size_t last = std::min(end, first + kWalkGroup);
            // The backups of a group read the nodes and edges of walks that
            // other games' walks have since pushed out of the cache: all of
            // them are asked for before the first is read.
            for (std::size_t g = first; g < last; ++g) {
                if (leaf_sizes_[g] == 0) continue;
                PuctNode* nodes = block(g);
                const PuctStep* steps = path(g);
                for (std::uint32_t k = 0; k < games_[g].depth; ++k) {
                    __builtin_prefetch(&nodes[steps[k].node], 1);
                    __builtin_prefetch(edges_.edges(steps[k].edge), 1);
                    __builtin_prefetch(edges_.scores(steps[k].edge), 1);
                }
            }
            for (std::size_t g = first; g < last; ++g) {
                if (leaf_sizes_[g] != 0) expand(g, logits + std::size_t{rows_[g]} * kActionCount, values[rows_[g]]);
            }
        }
        // The walks follow the chunk's expansions because they read the edges, scores and visits
        // those have just written.
        if (walks) walk_to_leaves(begin, end);
    };
    pool_.run(games_.size(), kGamesAChunk, work);
    ++wave_;
    if (walks) {
        gather_leaves();
    } else {
        // The list still names the last wave's games, and no new leaves replace them.
        leaf_games_.clear();
    }
    return std::nullopt;
}

// Makes the game's leaf an inner node: fills the edges that gather_leaves() claimed for it, hangs
// them on the node and backs the value up the path that the walk left.
void PuctSearch::expand(std::size_t g, const float* logits, float value) noexcept {
    Game& game = games_[g];
    PuctNode& node = block(g)[game.leaf];
    const std::uint32_t first = edge_offsets_[g];
    const std::uint16_t count = leaf_sizes_[g];
    PuctEdge* edges = edges_.edges(first);
    EdgeScore* scores = edges_.scores(first);
    // Priors: the softmax of the legal plies' logits (by the plies' index
    // order) in double, with the noise mixed in, then rounded once.
    const std::int16_t* plies = game.leaf_plies;
    double weights[kMostPlies];
    double top = -INFINITY;
    for (std::uint16_t k = 0; k < count; ++k) {
        weights[k] = static_cast<double>(logits[plies[k]]);
        top = std::max(top, weights[k]);
    }
    double sum = 0.0;
    // Taking the highest logit off first keeps exp() at 1 or below, so large logits cannot
    // overflow: 1000 and 999 give weights 1 and 0.368, and so priors 0.731 and 0.269.
    for (std::uint16_t k = 0; k < count; ++k) sum += weights[k] = std::exp(weights[k] - top);
    // Node 0 is the root, the only node whose priors take noise.
    const bool noisy = game.leaf == 0 && settings_.dirichlet_fraction > 0.0f;
    double noise[kMostPlies];
    double total = 0.0;
    if (noisy) {
        GameDraws draws = streams_.of(g);
        for (std::uint16_t k = 0; k < count; ++k) total += noise[k] = gamma(draws, settings_.dirichlet_alpha);
    }
    // With a fraction of 0.25, a prior of 0.6 and a noise share of 0.2 mix to 0.75 * 0.6 + 0.25 *
    // 0.2 = 0.5. Both parts sum to 1 over the plies, and so does the mix.
    const double fraction = settings_.dirichlet_fraction;
    for (std::uint16_t k = 0; k < count; ++k) {
        double prior = weights[k] / sum;
        // Every draw can underflow to 0 for a tiny alpha: the noise is then uniform.
        if (noisy) prior = (1.0 - fraction) * prior + fraction * (total > 0.0 ? noise[k] / total : 1.0 / count);
        const auto rounded = static_cast<float>(prior);
        // The ply sits in the high bits of link and the child's node in the low ones. Child 0
        // means none made yet, which is free to use because the root is nobody's child.
        edges[k] = {0.0f, 0, rounded, static_cast<std::uint32_t>(plies[k]) << PuctEdge::kPlyShift};
        // With no visits q is 0 and u is prior / (1 + 0), the same form that back_up() keeps.
        scores[k] = {0.0f, rounded};
    }
    node.first_edge = first;
    node.edges = count;
    back_up(g, game.depth, value);
    game.leaf = kNoLeaf;
    leaf_sizes_[g] = 0;
}

// Adds the value to the path's last node and flips its sign at each step up, so an edge sums
// values as its parent's mover sees them. For 0.5 at depth 3, the leaf gets 0.5, its edge and
// parent -0.5, the next edge and the root 0.5.
void PuctSearch::back_up(std::size_t g, std::uint32_t depth, float value) noexcept {
    PuctNode* nodes = block(g);
    const PuctStep* steps = path(g);
    for (std::uint32_t k = depth; k-- > 0;) {
        PuctNode& node = nodes[steps[k].node];
        node.value += value;
        ++node.visits;
        if (k == 0) return;
        value = -value;
        const std::uint32_t at = steps[k].edge;
        PuctEdge& edge = *edges_.edges(at);
        edge.value += value;
        ++edge.visits;
        // Refreshes the pair that best_edge() reads, which must follow each change of the edge: a
        // value of 1.5 over 3 visits with prior 0.4 gives q 0.5 and u 0.1.
        const auto visits = static_cast<float>(edge.visits);
        *edges_.scores(at) = {edge.value / visits, edge.prior / (1.0f + visits)};
    }
}

void PuctSearch::walk_to_leaves(std::size_t begin, std::size_t end) noexcept {
    // A walk per game, the group's walks a level each in turn. Each level
    // reads three things that depend on one another: the node, its edges'
    // scores, the edge chosen; the phases below ask for each of them for
    // every walk of the group before any walk reads it. A walk plays on the
    // masks alone; its leaf's board is written from them.
    struct Walk {
        std::uint32_t game;
        // The node the walk stands on, an index into its game's block.
        std::uint32_t at;
        // The pool index of the edge chosen at this level, set in the second phase and read in the
        // third.
        std::uint32_t edge;
        MaskPosition masks;
    };
    float scratch[kMostPlies];
    for (std::size_t first = begin; first < end; first += kWalkGroup) {
        Walk walks[kWalkGroup];
        std::size_t active = 0;
        for (std::size_t g = first; g < std::min(end, first + kWalkGroup); ++g) {
            if (block(g)[0].ended != 0) continue;
            // Cuts the path back to its first step, the root, which start() wrote and no walk
            // overwrites.
            games_[g].depth = 1;
            walks[active++] = {static_cast<std::uint32_t>(g), 0, 0, games_[g].root_masks};
        }
        while (active > 0) {
            for (std::size_t w = 0; w < active; ++w) {
                const PuctNode& node = block(walks[w].game)[walks[w].at];
                if (node.ended != 0) continue;
                const EdgeScore* scores = edges_.scores(node.first_edge);
                // Asks once per 64 bytes: with scores of 8 bytes, at every eighth edge.
                for (std::uint16_t k = 0; k < node.edges; k += 64 / sizeof(EdgeScore)) __builtin_prefetch(scores + k);
            }
            for (std::size_t w = 0; w < active; ++w) {
                const PuctNode& node = block(walks[w].game)[walks[w].at];
                if (node.ended != 0) continue;
                // explore_[0] is 0 and would drop the priors, but an expanded node already counts
                // the visit of its own evaluation, so the index is at least 1.
                const std::uint16_t best =
                    best_edge(edges_.scores(node.first_edge), node.edges, explore_[node.visits], scratch);
                walks[w].edge = node.first_edge + best;
                __builtin_prefetch(edges_.edges(walks[w].edge));
            }
            // Walks that go on are moved down over the finished ones: if walk 1 of 0 to 3 ends,
            // walks 0, 2 and 3 land in slots 0, 1 and 2. kept never passes w, so no unread walk is
            // overwritten.
            std::size_t kept = 0;
            for (std::size_t w = 0; w < active; ++w) {
                Walk& walk = walks[w];
                Game& game = games_[walk.game];
                PuctNode* nodes = block(walk.game);
                PuctStep* steps = path(walk.game);
                if (nodes[walk.at].ended != 0) {
                    // Reaching a known end again is a whole simulation: its value is backed up
                    // once more, and the game has no leaf in this wave.
                    back_up(walk.game, game.depth, static_cast<float>(nodes[walk.at].ended_value));
                    continue;
                }
                PuctEdge& edge = *edges_.edges(walk.edge);
                (void)play(walk.masks, edge.ply());
                if (edge.child() != 0) {
                    walk.at = edge.child();
                    steps[game.depth++] = {walk.at, walk.edge};
                    __builtin_prefetch(&nodes[walk.at]);
                    walks[kept++] = walk;
                    continue;
                }
                // Numbers start at 1 after the root, so a made child is never mistaken for none.
                const std::uint32_t made = game.nodes++;
                nodes[made] = node_for(walk.masks, horizon_);
                // The child bits are still 0 here, so the OR sets them and leaves the ply as it
                // is.
                edge.link |= made;
                steps[game.depth++] = {made, walk.edge};
                if (nodes[made].ended != 0) {
                    back_up(walk.game, game.depth, static_cast<float>(nodes[made].ended_value));
                } else {
                    set_leaf(game, made, walk.masks);
                }
            }
            active = kept;
        }
    }
}

// Each output may be null and is then skipped; visits takes kActionCount counts a game. A root
// that has not ended must have been expanded first, as its value is divided by its visits.
void PuctSearch::results(std::int16_t* plies, std::uint32_t* visits, float* values) noexcept {
    auto work = [&](std::size_t begin, std::size_t end) noexcept {
        for (std::size_t g = begin; g < end; ++g) {
            const PuctNode& root = block(g)[0];
            std::uint32_t* counts = visits == nullptr ? nullptr : visits + g * kActionCount;
            if (counts != nullptr) std::fill_n(counts, kActionCount, 0u);
            if (values != nullptr) {
                values[g] = root.ended != 0 ? static_cast<float>(root.ended_value)
                                            : root.value / static_cast<float>(root.visits);
            }
            if (root.ended != 0) {
                if (plies != nullptr) plies[g] = kGrow;
                continue;
            }
            const PuctEdge* edges = edges_.edges(root.first_edge);
            std::int32_t most = 0;
            for (std::uint16_t k = 0; k < root.edges; ++k) {
                if (counts != nullptr) counts[edges[k].ply()] = static_cast<std::uint32_t>(edges[k].visits);
                most = std::max(most, edges[k].visits);
            }
            if (plies == nullptr) continue;
            std::uint16_t chosen = 0;
            if (most == 0) {
                // No simulation: the most likely ply of the priors.
                for (std::uint16_t k = 1; k < root.edges; ++k) {
                    if (edges[k].prior > edges[chosen].prior) chosen = k;
                }
            } else if (settings_.temperature == 0.0f) {
                GameDraws draws = streams_.of(g);
                unsigned ties = 0;
                for (std::uint16_t k = 0; k < root.edges; ++k) ties += edges[k].visits == most ? 1u : 0u;
                unsigned pick = draws.below(ties);
                for (std::uint16_t k = 0; k < root.edges; ++k) {
                    // pick counts down over the tied edges alone: with visits 9, 4, 9 and a pick
                    // of 1, the first 9 is passed and edge 2 is chosen.
                    if (edges[k].visits == most && pick-- == 0) {
                        chosen = k;
                        break;
                    }
                }
            } else {
                const double power = 1.0 / static_cast<double>(settings_.temperature);
                double weights[kMostPlies];
                double total = 0.0;
                for (std::uint16_t k = 0; k < root.edges; ++k) {
                    // Dividing by the highest count keeps the powers between 0 and 1, where raw
                    // counts could overflow at a low temperature. At 0.5 the power is 2, and
                    // visits 10, 5, 0 weigh 1, 0.25, 0.
                    const double share = static_cast<double>(edges[k].visits) / most;
                    total += weights[k] = edges[k].visits == 0 ? 0.0 : std::pow(share, power);
                }
                GameDraws draws = streams_.of(g);
                double mark = unit(draws) * total;
                for (std::uint16_t k = 0; k < root.edges; ++k) {
                    if (weights[k] == 0.0) continue;
                    // Set before the test, so that if rounding leaves the mark beyond the last
                    // weight, the last visited edge is taken. With weights 1 and 0.25, a mark of
                    // 1.1 drops to 0.1 and picks the second.
                    chosen = k;
                    if (mark < weights[k]) break;
                    mark -= weights[k];
                }
            }
            plies[g] = edges[chosen].ply();
        }
    };
    pool_.run(games_.size(), kGamesAChunk, work);
}

}  // namespace quorvels::game::players
