// The players on arbitrary positions (any cell bytes, either side, any ply
// count, short horizons) against plain searches written here over the
// one-board rules (move_frog and grow_lily_pads, tried ply by ply): greedy's
// ply among the best, alpha-beta's score that of plain minimax and its ply one
// that reaches it, UCT's counts and bounds, PUCT's visits, ply and value
// those of a plain recursive search with the same arithmetic and evaluator;
// every player the same on one thread and on several, the batch whole or
// cut in two, and as the game core's opponent the same as over a batch; and
// the game core stepping with a player by name the same whole or cut in two.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "check.h"
#include "columns.h"
#include "game/batch/kernel_forms.h"
#include "game/batch/move_bits.h"
#include "game/play/game_batch.h"
#include "game/players/alphabeta.h"
#include "game/players/greedy.h"
#include "game/players/mask_position.h"
#include "game/players/player_names.h"
#include "game/players/puct.h"
#include "game/players/search_draws.h"
#include "game/players/uct.h"
#include "game/rules/board.h"
#include "game/rules/rules.h"

namespace {

namespace game = quorvels::game;
namespace batch = quorvels::game::batch;
namespace players = quorvels::game::players;

// Ply ids 0 to 511 are moves, eight directions for each of 64 cells, and 512 is the grow. Id 83 is
// 64 * 1 + 8 * 2 + 3: coordinates 1 and 2, so cell 10, in direction 3.
constexpr std::int16_t kGrow = 512;

// --- the game, plainly -------------------------------------------------------

struct Plain {
    game::Board board;
    // 1 or 2, so that 3 - side is the other side.
    int side;
    int plies;
};

// Changes the board in place and nothing else: the turn and the ply count are plain_after's work.
// An id that is no legal move must leave the cells as they were, since plain_moves tells legal ids
// by that.
void plain_play(game::Board& board, int side, int ply) {
    if (ply == kGrow) {
        game::grow_lily_pads(board, game::frog_of(side));
    } else {
        game::move_frog(board, game::frog_of(side), ply / 64, ply / 8 % 8, static_cast<game::Direction>(ply % 8));
    }
}

// Finds the legal moves by trial: an id is legal when playing it on a copy of the board changes
// some cell. The ids come out in ascending order, which plain_expand's stable sort builds on.
std::vector<int> plain_moves(const game::Board& board, int side) {
    std::vector<int> moves;
    for (int id = 0; id < kGrow; ++id) {
        if (board.cells[static_cast<std::size_t>(id / 8)] != game::frog_of(side)) continue;  // nothing to move
        game::Board moved = board;
        plain_play(moved, side, id);
        if (moved.cells != board.cells) moves.push_back(id);
    }
    return moves;
}

// The grow is added even where it would change nothing, so the list is never empty. greedy_best,
// minimax and the edges of an expanded node rely on having at least one ply.
std::vector<int> plain_plies(const game::Board& board, int side) {
    std::vector<int> plies = plain_moves(board, side);
    plies.push_back(kGrow);
    return plies;
}

int frogs(const game::Board& board, int side) {
    return static_cast<int>(std::count(board.cells.begin(), board.cells.end(), game::frog_of(side)));
}

// Tries the grow first, so the trial of all the moves runs only when the grow leaves the board as
// it is.
bool can_change(const game::Board& board, int side) {
    game::Board grown = board;
    plain_play(grown, side, kGrow);
    return grown.cells != board.cells || !plain_moves(board, side).empty();
}

// 0 playing, 1 terminated, 2 truncated.
int plain_end(const Plain& p, int horizon) {
    // Only the side to move is tested for having no frogs. The end by the rules comes before the
    // horizon: a position without frogs for its side at ply 12 of 12 gives 1, not 2. The numbers
    // must match those of players::End, which the mask check casts to int and compares with this
    // result.
    if (frogs(p.board, p.side) == 0 || !(can_change(p.board, 1) || can_change(p.board, 2))) return 1;
    return p.plies >= horizon ? 2 : 0;
}

// The result as the side to move sees it: 1, 0 or -1. A truncated game is a draw whatever the
// frogs, and a terminated one goes to the side with more: 3 frogs against 5 gives -1. Meant for
// ended positions, so callers look at plain_end first.
int plain_value(const Plain& p, int end) {
    if (end == 2) return 0;
    const int lead = frogs(p.board, p.side) - frogs(p.board, 3 - p.side);
    return (lead > 0) - (lead < 0);
}

// Works on a copy, so a search can try the next ply from the same position without undoing this
// one.
Plain plain_after(const Plain& p, int ply) {
    Plain next = p;
    plain_play(next.board, p.side, ply);
    next.side = 3 - p.side;
    ++next.plies;
    return next;
}

// --- greedy and minimax ----------------------------------------------------------

std::vector<int> greedy_best(const Plain& p) {
    // Keeps all the plies that tie for the best lead in frogs, since the player may pick any of
    // them. With leads 2, 3, 3 the first ply enters, the second clears the list and enters, the
    // third joins it. The start of -1000 is below any lead on 64 cells, so the first ply always
    // gets in.
    std::vector<int> best;
    int top = -1000;
    for (int ply : plain_plies(p.board, p.side)) {
        game::Board board = p.board;
        plain_play(board, p.side, ply);
        const int lead = frogs(board, p.side) - frogs(board, 3 - p.side);
        if (lead > top) best.clear();
        if (lead >= top) {
            top = lead;
            best.push_back(ply);
        }
    }
    return best;
}

// Plain negamax without cutoffs: the score is as the side to move sees it, so a child's score is
// negated on the way up. `distance` counts the plies from the root and must grow by one with each
// level, as the scores of ended games depend on it.
int minimax(const Plain& p, int depth, int horizon, int distance) {
    const int end = plain_end(p, horizon);
    // An end is scored before the depth is looked at, so a game that ends exactly at the last
    // level gets its real result. Taking off the distance makes a near win better than a far one,
    // and a far loss better than a near one: a win after 1 ply is kWinScore - 1, after 3 plies
    // kWinScore - 3. A draw is 0 at any distance.
    if (end != 0) return plain_value(p, end) * (players::kWinScore - distance);
    if (depth == 0) {
        // The grow is in neither count, as both sides have it and it would cancel out.
        const int mobility = static_cast<int>(plain_moves(p.board, p.side).size()) -
                             static_cast<int>(plain_moves(p.board, 3 - p.side).size());
        return players::kFrogScore * (frogs(p.board, p.side) - frogs(p.board, 3 - p.side)) + mobility;
    }
    // Lower than any loss, whose score is no less than -kWinScore, so the first ply replaces it.
    int best = -2 * players::kWinScore;
    for (int ply : plain_plies(p.board, p.side))
        best = std::max(best, -minimax(plain_after(p, ply), depth - 1, horizon, distance + 1));
    return best;
}

// --- PUCT, plainly ----------------------------------------------------------------

// The fixed evaluator: logits and a value from a hash of the leaf.
std::uint64_t mix(std::uint64_t x) {
    // One SplitMix64 step as a pure function of its input: the plain search and the search under
    // test get the same numbers for the same leaf, in whatever order they ask.
    x += 0x9E3779B97F4A7C15u;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
    return x ^ (x >> 31);
}

// Each cell is mixed in on top of the hash so far, so the order of the cells matters as well as
// their bytes. The ply count is left out: the same board and side give the same logits and value
// at any depth.
std::uint64_t leaf_hash(const game::Board& board, int side) {
    std::uint64_t hash = static_cast<std::uint64_t>(side);
    for (game::Cell cell : board.cells) hash = mix(hash ^ static_cast<std::uint8_t>(cell));
    return hash;
}

float logit_of(std::uint64_t hash, int id) {
    // The remainder, 0 to 2000, becomes signed before 1000 is taken off, or small ones would wrap.
    // The logits run from -4 to 4: a remainder of 250 gives -750 / 250 = -3.
    return static_cast<float>(static_cast<std::int64_t>(mix(hash + static_cast<std::uint64_t>(id)) % 2001) - 1000) /
           250.0f;
}

float value_of(std::uint64_t hash) {
    // A value from -1 to 1, as the side to move sees it: a remainder of 1500 gives 0.5. The
    // complement of the hash keeps the value from being made of the same mixed word as the logit
    // of id 0.
    return static_cast<float>(static_cast<std::int64_t>(mix(~hash) % 2001) - 1000) / 1000.0f;
}

struct PlainNode;

// A ply out of a node. `value` is the sum of what was backed up through it, as the side that plays
// it sees it, and selection divides it by `visits`. `child` stays null until the first simulation
// that takes this edge.
struct PlainEdge {
    int ply;
    float prior;
    float value = 0.0f;
    int visits = 0;
    std::unique_ptr<PlainNode> child;
};

// A position in the tree. Ownership runs downwards through the edges' unique_ptrs, while `parent`
// and `into` are plain pointers back up, null at the root.
struct PlainNode {
    Plain position;
    int ended;  // -2 playing, else the ended value
    // A sum, not an average, as the side to move here sees it.
    float value = 0.0f;
    int visits = 0;
    std::vector<PlainEdge> edges;
    PlainNode* parent = nullptr;
    // Points into the parent's `edges` vector, so that vector must not grow once a child hangs
    // from it. plain_expand adds all the edges in one go, before any descent through the node.
    PlainEdge* into = nullptr;
};

// Makes a node without edges or links. A node below the root must get `parent` and `into` before
// its value is backed up, or plain_back_up would take it for the root and stop there.
std::unique_ptr<PlainNode> plain_node(const Plain& p, int horizon) {
    auto node = std::make_unique<PlainNode>();
    node->position = p;
    const int end = plain_end(p, horizon);
    node->ended = end == 0 ? -2 : plain_value(p, end);
    return node;
}

struct PlainPuct {
    int ply;
    std::vector<std::uint32_t> visits;
    float value;
};

// Adds one visit and the value to the nodes and edges from `node` up to the root, turning the sign
// once per ply as the side changes. A leaf value of 0.5 adds 0.5 to the leaf, -0.5 to the edge
// into it and to its parent, then 0.5 one level higher. The sums are floats compared exactly later
// on, so the order of the additions counts too.
void plain_back_up(PlainNode* node, float value) {
    for (;;) {
        node->value += value;
        ++node->visits;
        if (node->parent == nullptr) return;
        value = -value;
        node->into->value += value;
        ++node->into->visits;
        node = node->parent;
    }
}

// Gives the node its edges, with the softmax of the logits as priors, and returns the leaf's value
// for the caller to back up. It must run once per node, as the edges are appended. With `noisy`,
// used for the root alone, it takes one gamma draw per edge in edge order.
float plain_expand(PlainNode& node, const players::PuctSettings& s, players::GameDraws& draws, bool noisy) {
    const std::uint64_t hash = leaf_hash(node.position.board, node.position.side);
    // The edges in the players' index order: by direction, then by cell, then the grow.
    std::vector<int> plies = plain_plies(node.position.board, node.position.side);
    // The plies arrive in ascending ids, so a stable sort by direction leaves the cells in order
    // within a direction: 3, 8, 11, 512 becomes 8, 3, 11, 512. The grow needs its own flag because
    // 512 % 8 is 0, which would put it among the moves of direction 0. The order decides which of
    // two equal scores wins, which edge gets which draw, and how the sums round.
    std::stable_sort(plies.begin(), plies.end(), [](int a, int b) {
        return std::make_pair(a == kGrow, a % 8) < std::make_pair(b == kGrow, b % 8);
    });
    // Taking the largest logit off all of them makes the largest weight exactly 1 and leaves the
    // softmax unchanged.
    double top = -INFINITY;
    for (int ply : plies) top = std::max(top, static_cast<double>(logit_of(hash, ply)));
    std::vector<double> weights;
    double sum = 0.0;
    for (int ply : plies) {
        weights.push_back(std::exp(static_cast<double>(logit_of(hash, ply)) - top));
        sum += weights.back();
    }
    std::vector<double> noise;
    double total = 0.0;
    // Without noise the loop does not run, so no words of the game's stream are taken.
    for (std::size_t k = 0; noisy && k < plies.size(); ++k) {
        noise.push_back(players::gamma(draws, s.dirichlet_alpha));
        total += noise.back();
    }
    for (std::size_t k = 0; k < plies.size(); ++k) {
        double prior = weights[k] / sum;
        if (noisy) {
            // Gamma draws divided by their sum are a Dirichlet sample. Should they all come out as
            // 0, the shares are even instead of a division by 0. With a fraction of 0.25, a prior
            // of 0.4 and a share of 0.1 mix to 0.3 + 0.025 = 0.325.
            const double share = total > 0.0 ? noise[k] / total : 1.0 / static_cast<double>(plies.size());
            prior = (1.0 - s.dirichlet_fraction) * prior + s.dirichlet_fraction * share;
        }
        // The prior is rounded to float only here, after the sums in double. The edge scores
        // depend on that rounding, and the visits they lead to are compared exactly.
        node.edges.push_back({plies[k], static_cast<float>(prior), 0.0f, 0, nullptr});
    }
    return value_of(hash);
}

PlainPuct plain_puct(const Plain& root_position, int horizon, const players::PuctSettings& s,
                     players::GameDraws& draws) {
    // The answer for a root that has already ended: the grow, no visits and the value of the end,
    // without a draw.
    PlainPuct result{kGrow, std::vector<std::uint32_t>(513, 0), 0.0f};
    std::unique_ptr<PlainNode> root = plain_node(root_position, horizon);
    if (root->ended != -2) {
        result.value = static_cast<float>(root->ended);
        return result;
    }
    // The root's own evaluation counts as its first visit. After the simulations it has one visit
    // more than there were simulations, while the visits of its edges add up to the simulations
    // alone.
    plain_back_up(root.get(), plain_expand(*root, s, draws, s.dirichlet_fraction > 0.0f));
    for (std::uint32_t simulation = 0; simulation < s.simulations; ++simulation) {
        PlainNode* node = root.get();
        for (;;) {
            // An ended node reached again backs up its value once more, so the simulation counts
            // although the tree does not grow.
            if (node->ended != -2) {
                plain_back_up(node, static_cast<float>(node->ended));
                break;
            }
            // At least 1 here, since an expanded node has had its own value backed up. The priors
            // therefore weigh in from the first choice on. With c_init 1, c_base 4 and 3 visits
            // the factor is (1 + ln(8 / 4)) * sqrt(3), about 2.93.
            const double n = node->visits;
            const auto explore =
                static_cast<float>((s.c_init + std::log((1.0 + n + s.c_base) / s.c_base)) * std::sqrt(n));
            PlainEdge* best = nullptr;
            float best_score = -INFINITY;
            for (PlainEdge& edge : node->edges) {
                // An edge not yet visited counts as a draw, 0, which also avoids dividing by 0.
                const float q = edge.visits == 0 ? 0.0f : edge.value / static_cast<float>(edge.visits);
                const float u = edge.prior / (1.0f + static_cast<float>(edge.visits));
                const float score = q + explore * u;
                // The strict comparison gives a tie to the earlier edge, so the edge order is part
                // of the result. The scores are finite and the grow edge is there, so `best` is
                // set after the loop.
                if (score > best_score) {
                    best_score = score;
                    best = &edge;
                }
            }
            // A simulation ends at the first edge without a child: the new leaf is linked, valued
            // and backed up. It is valued by its result if the game has ended there, else by the
            // evaluator, without noise and so without draws.
            if (best->child == nullptr) {
                best->child = plain_node(plain_after(node->position, best->ply), horizon);
                best->child->parent = node;
                best->child->into = best;
                PlainNode* leaf = best->child.get();
                plain_back_up(
                    leaf, leaf->ended != -2 ? static_cast<float>(leaf->ended) : plain_expand(*leaf, s, draws, false));
                break;
            }
            node = best->child.get();
        }
    }
    // With at least one simulation some edge has a visit, so `most` is at least 1 and can be
    // divided by below.
    int most = 0;
    for (const PlainEdge& edge : root->edges) {
        result.visits[static_cast<std::size_t>(edge.ply)] = static_cast<std::uint32_t>(edge.visits);
        most = std::max(most, edge.visits);
    }
    const PlainEdge* chosen = nullptr;
    if (s.temperature == 0.0f) {
        // The tied edges are listed in edge order, because the draw picks a place in this list:
        // another order would turn the same draw into another ply.
        std::vector<const PlainEdge*> tied;
        for (const PlainEdge& edge : root->edges) {
            if (edge.visits == most) tied.push_back(&edge);
        }
        chosen = tied[draws.below(static_cast<unsigned>(tied.size()))];
    } else {
        const double power = 1.0 / static_cast<double>(s.temperature);
        std::vector<double> weights;
        double total = 0.0;
        for (const PlainEdge& edge : root->edges) {
            // Dividing by the largest count keeps the weights at or below 1, so a high power
            // cannot overflow. At temperature 0.5 the power is 2, and visits of 20 and 10 weigh 1
            // and 0.25.
            weights.push_back(edge.visits == 0 ? 0.0 : std::pow(static_cast<double>(edge.visits) / most, power));
            total += weights.back();
        }
        // A point on the line of weights laid end to end. For weights 1 and 0.25 a unit draw of
        // 0.9 gives 1.125, which passes the first weight and falls in the second with 0.125 left.
        double mark = players::unit(draws) * total;
        for (std::size_t k = 0; k < weights.size(); ++k) {
            if (weights[k] == 0.0) continue;
            // Set before the comparison, so that if rounding leaves the mark beyond the last
            // weight, the last visited edge is still chosen. Edges without visits are skipped and
            // cannot be picked.
            chosen = &root->edges[k];
            if (mark < weights[k]) break;
            mark -= weights[k];
        }
    }
    result.ply = chosen->ply;
    // The average over the root's visits, its own evaluation included, as the side to move at the
    // root sees it.
    result.value = root->value / static_cast<float>(root->visits);
    return result;
}

// --- the search under test -----------------------------------------------------------

struct PuctRun {
    std::vector<std::int16_t> plies;
    std::vector<std::uint32_t> visits;
    std::vector<float> values;
};

// Each game's stream from its first word: the counts the players advance.
struct Streams {
    // One entry per game, all starting at 0. Both vectors are declared before `streams`, which
    // takes their data pointers when it is built.
    std::vector<std::uint64_t> taken;
    std::vector<std::uint64_t> spare;
    players::GameStreams streams;

    // `streams` points into this object's own vectors: the pointers of a plain copy would still
    // lead to the original's counts.
    Streams(const Streams&) = delete;
    Streams(std::uint64_t key, std::uint64_t first_game, std::size_t count)
        : taken(count), spare(count), streams{key, first_game, taken.data(), spare.data()} {}
};

// Drives the search from outside as its evaluator: start, then rounds of reading the waiting
// leaves and answering them through advance until it is done, then the results. The answers come
// from the same hash functions as in plain_expand, so both searches see equal numbers.
PuctRun run_puct(const std::vector<players::Position>& positions, int horizon, const players::PuctSettings& s,
                 std::uint64_t key, std::uint64_t first_game, unsigned threads) {
    players::PuctSearch search(threads);
    Streams streams(key, first_game, positions.size());
    search.start(positions, static_cast<std::uint32_t>(horizon), s, streams.streams);
    std::vector<float> logits;
    std::vector<float> values;
    while (!search.done()) {
        const std::size_t m = search.leaf_count();
        // Filled anew in each round, since a row now belongs to another leaf and would otherwise
        // keep the last one's logits at ids that are illegal here.
        logits.assign(m * players::kActionCount, NAN);  // the illegal ids are never read
        values.resize(m);
        for (std::size_t row = 0; row < m; ++row) {
            const players::Position& leaf = search.leaf(row);
            // Strictly rising game numbers mean that a round holds at most one leaf of a game, in
            // the order of the games.
            FUZZ_CHECK(search.leaf_game(row) < positions.size() &&
                       (row == 0 || search.leaf_game(row) > search.leaf_game(row - 1)));
            const std::uint64_t hash = leaf_hash(leaf.board, leaf.to_move);
            for (int id = 0; id <= kGrow; ++id) {
                if (players::legal_plies(players::masks_of(leaf)).has(static_cast<std::int16_t>(id))) {
                    logits[row * players::kActionCount + static_cast<std::size_t>(id)] = logit_of(hash, id);
                }
            }
            values[row] = value_of(hash);
        }
        FUZZ_CHECK(!search.advance(logits.data(), values.data()));
    }
    PuctRun run{std::vector<std::int16_t>(positions.size()),
                std::vector<std::uint32_t>(positions.size() * players::kActionCount),
                std::vector<float>(positions.size())};
    search.results(run.plies.data(), run.visits.data(), run.values.data());
    return run;
}

bool has(const std::vector<int>& plies, int ply) { return std::find(plies.begin(), plies.end(), ply) != plies.end(); }

// The streams of the games from `cut` on.
players::GameStreams from(const players::GameStreams& streams, std::size_t cut) {
    // Moves the first game's number along with the pointers, so game 0 of the part is game `cut`
    // of the whole and draws the same words.
    return {streams.key, streams.first_game + cut, streams.taken + cut, streams.spare + cut};
}

// The player's batch, cut at `cut`, on other threads, plays and draws as it
// did whole; and its choice for one game at a time (the game core's reply)
// is the batch's, drawing as much.
template <class Make>
void check_batch_forms(const Make& make, const std::vector<players::Position>& positions, int horizon,
                       const Streams& whole, std::size_t cut, const std::vector<std::int16_t>& plies) {
    const std::size_t count = positions.size();
    const auto h = static_cast<std::uint32_t>(horizon);
    const std::span<const players::Position> all(positions);
    // Fresh counts under the same key and first game: the two parts share them, each advancing its
    // own games, so they can be compared whole with those of the uncut run.
    Streams cut_streams(whole.streams.key, whole.streams.first_game, count);
    std::vector<std::int16_t> again(count);
    make(3)->play(all.first(cut), h, cut_streams.streams, again.data());
    make(2)->play(all.subspan(cut), h, from(cut_streams.streams, cut), again.data() + cut);
    FUZZ_CHECK(plies == again && whole.taken == cut_streams.taken && whole.spare == cut_streams.spare);
    Streams one(whole.streams.key, whole.streams.first_game, count);
    const auto player = make(1);
    for (std::size_t i = 0; i < count; ++i) {
        // An ended game has no ply to choose, and the draws for it are left uncompared here.
        if (players::end_of(positions[i], h) != players::End::None) continue;
        players::GameDraws draws = one.streams.of(i);
        FUZZ_CHECK(player->choose(positions[i], h, draws) == plies[i]);
        FUZZ_CHECK(one.taken[i] == whole.taken[i] && one.spare[i] == whole.spare[i]);
    }
}

// The game core with a player by name as the opponent: a reset and some
// steps of the whole batch on one thread (the replies in the step's pass),
// and of the batch cut in two on more (the replies in rounds; the second
// part drawing as games cut on), give the same games. It runs first and takes few
// bytes, its settings counted down from long games, so that even the
// shortest input plays replies.
void check_game_batch(FuzzedDataProvider& input) {
    // A name stands for a kind of player and, after the colon, its number. When the input runs
    // out, the range calls return their lowest value, and the settings below subtract it from the
    // largest one: 6 games, 4 frogs a side, a horizon of 40 and 12 steps.
    static constexpr const char* kNames[] = {"greedy", "alphabeta:1", "alphabeta:2", "mcts:1", "mcts:25"};
    const auto name = players::parse_player_name(kNames[input.ConsumeIntegralInRange<std::size_t>(0, 4)]);
    FUZZ_CHECK(name.has_value());
    // 2 to 6 games, so that a cut from 1 to count - 1 leaves games on both sides.
    const std::size_t count = 6 - input.ConsumeIntegralInRange<std::size_t>(0, 4);
    const std::size_t cut = input.ConsumeIntegralInRange<std::size_t>(1, count - 1);
    quorvels::game::play::GameSetup setup;
    setup.rules.frogs = 4 - input.ConsumeIntegralInRange(0, 3);
    setup.rules.first_player = input.ConsumeBool() ? 2 : 1;
    setup.rules.horizon = 40 - input.ConsumeIntegralInRange<std::uint32_t>(0, 39);
    setup.opponent = quorvels::game::play::OpponentKind::Player;
    setup.agent_player = input.ConsumeBool() ? 1 : 2;
    const std::uint64_t key = input.ConsumeIntegral<std::uint64_t>();
    std::uint64_t action_bits = input.ConsumeIntegral<std::uint64_t>();
    std::vector<game::Board> boards(count);
    std::vector<game::Board> cut_boards(count);
    const std::span<game::Board> cut_span(cut_boards);
    // Declared before the batches, which are handed plain pointers to them, and so destroyed after
    // them.
    const auto player = players::make_player(*name, 1);
    const auto left_player = players::make_player(*name, 2);
    const auto right_player = players::make_player(*name, 3);
    quorvels::game::play::GameBatch whole(boards, setup, key, 0, player.get());
    quorvels::game::play::GameBatch left(cut_span.first(cut), setup, key, 0, left_player.get());
    // Starts at game `cut` under the same key: its game 0 has the stream of that game in the whole
    // batch, and so the same opening and replies.
    quorvels::game::play::GameBatch right(cut_span.subspan(cut), setup, key, cut, right_player.get());
    FUZZ_CHECK(!whole.reset(nullptr, std::nullopt, {}, {}) && !left.reset(nullptr, std::nullopt, {}, {}) &&
               !right.reset(nullptr, std::nullopt, {}, {}));
    std::vector<double> rewards(count), cut_rewards(count);
    std::vector<std::uint8_t> terminated(count), truncated(count), cut_terminated(count), cut_truncated(count);
    std::vector<std::int8_t> outcomes(count), cut_outcomes(count);
    std::vector<std::int16_t> actions(count);
    for (int step = 12 - input.ConsumeIntegralInRange(0, 11); step > 0; --step) {
        // The agent's plies: one of its legal plies in most games, by a
        // splitmix of the input's bits, else any id.
        for (std::size_t i = 0; i < count; ++i) {
            // The state moves on once per game and step, so the actions go on varying after the
            // input's bytes are used up.
            action_bits += 0x9E3779B97F4A7C15u;
            std::uint64_t bits = (action_bits ^ (action_bits >> 30)) * 0xBF58476D1CE4E5B9u;
            bits = (bits ^ (bits >> 27)) * 0x94D049BB133111EBu;
            bits ^= bits >> 31;
            // The ply count is given as 0 because legality depends on the board and the side
            // alone.
            const players::Plies legal = players::legal_plies(players::masks_of({boards[i], setup.agent_player, 0}));
            // One time in eight, when the low three bits are 0, any id from 0 to 512 is played,
            // legal or not. The pick uses the bits from 8 up, apart from the three that made the
            // choice. The legal count is at least 1 through the grow, so the remainder is defined.
            actions[i] = (bits & 7) == 0 ? static_cast<std::int16_t>((bits >> 8) % 513)
                                         : legal.nth(static_cast<unsigned>((bits >> 8) % legal.count()));
        }
        const batch::IntegerColumn column{reinterpret_cast<const unsigned char*>(actions.data()), 2,
                                          batch::IntegerType::I16, false};
        // The offset is in bytes, two for each 16-bit action.
        const batch::IntegerColumn right_column{column.data + 2 * cut, 2, batch::IntegerType::I16, false};
        const quorvels::game::play::StepOutputs outputs{
            rewards.data(), terminated.data(), truncated.data(), outcomes.data(), {}, {}, {}};
        const quorvels::game::play::StepOutputs left_out{
            cut_rewards.data(), cut_terminated.data(), cut_truncated.data(), cut_outcomes.data(), {}, {}, {}};
        // The right part writes behind the left one in the same arrays, so the two halves together
        // line up with the whole batch's outputs.
        const quorvels::game::play::StepOutputs right_out{cut_rewards.data() + cut,
                                                          cut_terminated.data() + cut,
                                                          cut_truncated.data() + cut,
                                                          cut_outcomes.data() + cut,
                                                          {},
                                                          {},
                                                          {}};
        FUZZ_CHECK(!whole.step(column, outputs) && !left.step(column, left_out) &&
                   !right.step(right_column, right_out));
        FUZZ_CHECK(rewards == cut_rewards && terminated == cut_terminated && truncated == cut_truncated &&
                   outcomes == cut_outcomes);
        for (std::size_t i = 0; i < count; ++i) {
            const quorvels::game::play::GameBatch& part = i < cut ? left : right;
            const std::size_t j = i < cut ? i : i - cut;
            FUZZ_CHECK(boards[i].cells == cut_boards[i].cells && whole.to_move()[i] == part.to_move()[j] &&
                       whole.plies()[i] == part.plies()[j]);
        }
    }
    // The positions the games reached, real ones, for the player's batch forms.
    std::vector<players::Position> reached(count);
    for (std::size_t i = 0; i < count; ++i) reached[i] = {boards[i], whole.to_move()[i], whole.plies()[i]};
    const auto horizon = static_cast<int>(setup.rules.horizon);
    // New streams from word 0: these runs compare the player with itself and do not go on from the
    // draws the game core took.
    Streams streams(key, 0, count);
    std::vector<std::int16_t> plies(count);
    players::make_player(*name, 1)->play(reached, setup.rules.horizon, streams.streams, plies.data());
    check_batch_forms([&](unsigned threads) { return players::make_player(*name, threads); }, reached, horizon, streams,
                      cut, plies);
}

}  // namespace

// Takes the input in a fixed order, so a change in what one check consumes shifts all that
// follows. After the game core, the same positions go to the mask check and to the four kinds of
// player in turn, each of which starts from fresh streams. Some results are kept for later blocks:
// UCT's plies, values and visits are the reference for the kernel forms.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    check_game_batch(input);
    const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(1, 5);
    const std::vector<game::Board> boards = quorvels_fuzz::make_boards(input, count);
    // The short horizons, 0 to 12, let a search run into truncation within a few plies. At 0 every
    // game has ended before it starts.
    const int horizon = input.ConsumeBool() ? 200 : input.ConsumeIntegralInRange(0, 12);
    const auto h = static_cast<std::uint32_t>(horizon);
    std::vector<players::Position> positions(count);
    std::vector<Plain> plain(count);
    for (std::size_t i = 0; i < count; ++i) {
        const int side = input.ConsumeBool() ? 2 : 1;
        // Up to and including the horizon, so some games are already truncated at the root.
        const int plies = input.ConsumeIntegralInRange(0, horizon);
        positions[i] = {boards[i], side, static_cast<std::uint32_t>(plies)};
        plain[i] = {boards[i], side, plies};
    }
    const std::uint64_t key = input.ConsumeIntegral<std::uint64_t>();
    const std::uint64_t first_game = input.ConsumeIntegralInRange<std::uint64_t>(0, 1000);
    const std::size_t cut = input.ConsumeIntegralInRange<std::size_t>(0, count);
    std::vector<int> ends(count);
    for (std::size_t i = 0; i < count; ++i) ends[i] = plain_end(plain[i], horizon);

    // The positions as masks play as the boards do, ply by ply.
    for (std::size_t i = 0; i < count; ++i) {
        players::Position position = positions[i];
        players::MaskPosition masks = players::masks_of(position);
        // Plays 1 to 13 plies and does not stop at an end, so positions past the horizon or
        // without frogs are compared as well. The grow guarantees a ply to go on with.
        for (int k = input.ConsumeIntegralInRange(0, 12); k >= 0; --k) {
            // Masks made anew from the board, against those carried along ply by ply: an error in
            // the updating shows at the ply after it was made.
            const players::MaskPosition fresh = players::masks_of(position);
            FUZZ_CHECK(fresh.red == masks.red && fresh.blue == masks.blue && fresh.lily_pads == masks.lily_pads &&
                       fresh.empty == masks.empty && fresh.to_move == masks.to_move && fresh.plies == masks.plies);
            const Plain now{position.board, position.to_move, static_cast<int>(position.plies)};
            FUZZ_CHECK(static_cast<int>(players::end_of(masks, h)) == plain_end(now, horizon));
            const batch::LegalMoves legal =
                batch::legal_moves_of<batch::KernelForm::Portable>(position.board, game::frog_of(position.to_move));
            const players::Plies from_masks = players::legal_plies(masks);
            FUZZ_CHECK(legal.bits == from_masks.moves.bits &&
                       legal.direction_totals == from_masks.moves.direction_totals &&
                       legal.count == from_masks.moves.count && from_masks.grow);
            const unsigned index = input.ConsumeIntegralInRange<unsigned>(0, from_masks.count() - 1);
            const std::int16_t ply = from_masks.nth(index);
            // The counting by instruction is tried only where the machine has it. It must give the
            // same totals and the same ply at the same index.
            if (players::counts_by_instruction()) {
                const players::Plies counted = players::legal_plies<players::BitCounting::Instruction>(masks);
                FUZZ_CHECK(counted.moves.direction_totals == from_masks.moves.direction_totals &&
                           counted.nth<players::BitCounting::Instruction>(index) == ply);
            }
            // Copies from before the ply, because it is played in three ways: on the board, on the
            // masks, and on both in one call.
            players::Position both = position;
            players::MaskPosition both_masks = masks;
            quorvels::game::play::play_ply<batch::KernelForm::Portable>(position.board, position.to_move, ply);
            // play_ply is handed the board alone, so the turn and the ply count are moved on by
            // hand.
            position.to_move = 3 - position.to_move;
            ++position.plies;
            players::play(masks, ply);
            players::play(both, both_masks, ply);
            FUZZ_CHECK(both.board.cells == position.board.cells && both.to_move == position.to_move &&
                       both.plies == position.plies);
            FUZZ_CHECK(both_masks.red == masks.red && both_masks.blue == masks.blue &&
                       both_masks.lily_pads == masks.lily_pads && both_masks.empty == masks.empty);
        }
    }

    // Greedy.
    std::vector<std::int16_t> plies(count);
    {
        Streams streams(key, first_game, count);
        players::GreedyPlayer(1).play(positions, h, streams.streams, plies.data());
        for (std::size_t i = 0; i < count; ++i) {
            // An ended game answers with the grow. In the others any of the tied best plies will
            // do, since the player's choice among them is its own.
            FUZZ_CHECK(ends[i] != 0 ? plies[i] == kGrow : has(greedy_best(plain[i]), plies[i]));
        }
        check_batch_forms([](unsigned threads) { return std::make_unique<players::GreedyPlayer>(threads); }, positions,
                          horizon, streams, cut, plies);
    }

    // Alpha-beta, deeper where the plies are few.
    std::size_t widest = 1;
    for (const Plain& p : plain) widest = std::max(widest, plain_plies(p.board, p.side).size());
    // Moves add frogs, so the plies below the root can be many more than at it:
    // the depth keeps the plain search to some thousands of positions.
    const int deepest = widest <= 4 ? 3 : widest <= 30 ? 2 : 1;
    const int depth = input.ConsumeIntegralInRange(1, deepest);
    std::vector<int> scores(count);
    std::vector<int> scores_again(count);
    std::vector<std::int16_t> again(count);
    {
        Streams streams(key, first_game, count);
        players::AlphaBetaPlayer(depth, 1).search(positions, h, streams.streams, plies.data(), scores.data());
        for (std::size_t i = 0; i < count; ++i) {
            FUZZ_CHECK(scores[i] == minimax(plain[i], depth, horizon, 0));
            if (ends[i] != 0) {
                FUZZ_CHECK(plies[i] == kGrow);
            } else {
                FUZZ_CHECK(has(plain_plies(plain[i].board, plain[i].side), plies[i]));
                // The chosen ply is judged by what it is worth, not by its id, because several
                // plies can reach the best score. The search goes on one level down, so with one
                // less depth, distance 1 and the sign turned.
                FUZZ_CHECK(-minimax(plain_after(plain[i], plies[i]), depth - 1, horizon, 1) == scores[i]);
            }
        }
        check_batch_forms(
            [depth](unsigned threads) { return std::make_unique<players::AlphaBetaPlayer>(depth, threads); }, positions,
            horizon, streams, cut, plies);
    }

    // UCT.
    const players::UctSettings uct{input.ConsumeIntegralInRange<std::uint32_t>(1, 80),
                                   input.ConsumeFloatingPointInRange(0.0f, 4.0f)};
    std::vector<float> values(count);
    std::vector<float> values_again(count);
    std::vector<std::uint32_t> visits(count * players::kActionCount);
    std::vector<std::uint32_t> visits_again(count * players::kActionCount);
    {
        Streams streams(key, first_game, count);
        players::UctPlayer uct_player(uct, 1);
        const players::UctTotals totals =
            uct_player.search(positions, h, streams.streams, plies.data(), values.data(), visits.data());
        // The root and at most one new node per simulation, for each game.
        FUZZ_CHECK(totals.nodes <= count * (uct.simulations + 1));
        // The pool is sized for one game, not for the batch: with 80 simulations it holds 81
        // nodes, however many games one thread plays in turn.
        FUZZ_CHECK(uct_player.pool_bytes() == (uct.simulations + 1) * sizeof(players::UctNode));
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t* row = visits.data() + i * players::kActionCount;
            std::uint32_t sum = 0;
            std::uint32_t most = 0;
            for (std::size_t id = 0; id < players::kActionCount; ++id) {
                FUZZ_CHECK(row[id] == 0 || has(plain_plies(plain[i].board, plain[i].side), static_cast<int>(id)));
                sum += row[id];
                most = std::max(most, row[id]);
            }
            FUZZ_CHECK(std::fabs(values[i]) <= 1.0f);
            if (ends[i] != 0) {
                FUZZ_CHECK(plies[i] == kGrow && sum == 0 &&
                           values[i] == static_cast<float>(plain_value(plain[i], ends[i])));
            } else {
                // Each simulation passes through one ply of the root, so the visits add up to the
                // simulations, and the ply played is one of the most visited.
                FUZZ_CHECK(sum == uct.simulations && row[plies[i]] == most);
            }
        }
        check_batch_forms([uct](unsigned threads) { return std::make_unique<players::UctPlayer>(uct, threads); },
                          positions, horizon, streams, cut, plies);
    }
    // Every kernel form plays the same: the forms count bits in other ways.
    std::vector<std::int16_t> deep_plies(count);
    // Separate vectors for alpha-beta, because `plies` still holds UCT's choices, which the loop
    // below compares with.
    std::vector<int> deep_scores(count);
    {
        Streams streams(key, first_game, count);
        players::AlphaBetaPlayer(depth, 1).search(positions, h, streams.streams, deep_plies.data(), deep_scores.data());
    }
    for (std::size_t f = 0; f < batch::kKernelFormCount; ++f) {
        const auto form = static_cast<batch::KernelForm>(f);
        if (!batch::machine_runs(form)) continue;
        // The choice is not tied to a player or a batch and outlasts this pass of the loop, which
        // is why the best form is put back afterwards. Without that, the checks below and the next
        // input would run on the last form tried.
        batch::use_kernel_form(form);
        Streams uct_streams(key, first_game, count);
        players::UctPlayer(uct, 1).search(positions, h, uct_streams.streams, again.data(), values_again.data(),
                                          visits_again.data());
        // The floats are compared exactly: the forms may differ in how they count bits, not in any
        // number that comes out.
        FUZZ_CHECK(plies == again && values == values_again && visits == visits_again);
        Streams streams(key, first_game, count);
        players::AlphaBetaPlayer(depth, 1).search(positions, h, streams.streams, again.data(), scores_again.data());
        FUZZ_CHECK(deep_plies == again && deep_scores == scores_again);
    }
    batch::use_kernel_form(batch::best_kernel_form());

    // PUCT against the plain search.
    players::PuctSettings puct{input.ConsumeIntegralInRange<std::uint32_t>(1, 40),
                               input.ConsumeFloatingPointInRange(0.0f, 4.0f),
                               input.ConsumeFloatingPointInRange(1.0f, 30000.0f),
                               input.ConsumeFloatingPointInRange(0.01f, 3.0f),
                               input.ConsumeBool() ? 0.0f : input.ConsumeFloatingPointInRange(0.0f, 1.0f),
                               input.ConsumeBool() ? 0.0f : input.ConsumeFloatingPointInRange(0.1f, 3.0f)};
    const PuctRun run = run_puct(positions, horizon, puct, key, first_game, 1);
    Streams plain_streams(key, first_game, count);
    for (std::size_t i = 0; i < count; ++i) {
        // Game i of streams that start at zero, as those in run_puct do: the noise and the final
        // choice then draw the same words in both searches.
        players::GameDraws draws = plain_streams.streams.of(i);
        const PlainPuct expected = plain_puct(plain[i], horizon, puct, draws);
        FUZZ_CHECK(std::equal(expected.visits.begin(), expected.visits.end(),
                              run.visits.begin() + static_cast<std::ptrdiff_t>(i * players::kActionCount)));
        FUZZ_CHECK(run.plies[i] == expected.ply);
        // Exact equality of floats, which holds only while the plain search rounds, adds and
        // orders its edges as the player does. A change to the arithmetic of one has to be made in
        // the other.
        FUZZ_CHECK(run.values[i] == expected.value);
    }
    // The cut may be 0 or the whole count, so one of the two runs can get an empty batch and must
    // come through it.
    const PuctRun first = run_puct({positions.begin(), positions.begin() + static_cast<std::ptrdiff_t>(cut)}, horizon,
                                   puct, key, first_game, 3);
    // The first game moves on by the cut, or the second part would draw the words of the first
    // part's games.
    const PuctRun second = run_puct({positions.begin() + static_cast<std::ptrdiff_t>(cut), positions.end()}, horizon,
                                    puct, key, first_game + cut, 2);
    for (std::size_t i = 0; i < count; ++i) {
        const PuctRun& part = i < cut ? first : second;
        const std::size_t j = i < cut ? i : i - cut;
        FUZZ_CHECK(part.plies[j] == run.plies[i] && part.values[j] == run.values[i]);
        FUZZ_CHECK(std::equal(part.visits.begin() + static_cast<std::ptrdiff_t>(j * players::kActionCount),
                              part.visits.begin() + static_cast<std::ptrdiff_t>((j + 1) * players::kActionCount),
                              run.visits.begin() + static_cast<std::ptrdiff_t>(i * players::kActionCount)));
    }

    return 0;
}
