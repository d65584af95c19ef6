// A plain model of the documented game (docs/env.md, and the draws of
// src/game/play/game_draws.h), one game after another, on the one-board
// rules: what the batched game must do, written the slow and obvious way.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "game/batch/random_draw.h"
#include "game/rules/board.h"
#include "game/rules/step.h"

namespace quorvels_model {

namespace game = quorvels::game;
// 128-bit product type for below(); __extension__ keeps pedantic builds from warning about the
// non-standard __int128.
__extension__ typedef unsigned __int128 Wide;
using game::Board;
using game::Cell;

// An id below 512 packs 64 * row + 8 * column + direction, so 83 is row 1, column 2, direction 3;
// 512 is the grow, whose cell and direction are passed as 0.
inline void play(Board& board, int player, int id) {
    const bool grow = id == 512;
    const int move = grow ? 0 : id;
    const auto failed = game::apply_action(board, static_cast<std::int8_t>(player), static_cast<std::int8_t>(move / 64),
                                           static_cast<std::int8_t>(move / 8 % 8), static_cast<std::int8_t>(move % 8),
                                           grow);
    // A refused action means that the caller passed an id or a side out of range, so the run stops
    // here instead of going on with a wrong board.
    if (failed) __builtin_trap();
}

inline int count(const Board& board, Cell cell) {
    int found = 0;
    for (Cell c : board.cells) found += c == cell;
    return found;
}

// Relies on the cell codes: player 1's frogs are code 0, player 2's are code 1.
inline int frogs(const Board& board, int player) { return count(board, static_cast<Cell>(player - 1)); }

// The moves that change the board, by direction, then by cell; then the grow.
inline std::vector<int> legal_plies(const Board& board, int player) {
    // The order is part of the contract: random replies and the chooser pick by index into this
    // list. Direction is the outer loop, so id 72 (cell 9, direction 0) comes before id 1 (cell 0,
    // direction 1).
    std::vector<int> plies;
    for (int dir = 0; dir < 8; ++dir) {
        for (int cell = 0; cell < 64; ++cell) {
            // Each id is tried on a fresh copy, and a move counts as legal when some cell differs
            // afterwards.
            Board after = board;
            play(after, player, 64 * (cell / 8) + 8 * (cell % 8) + dir);
            if (after.cells != board.cells) plies.push_back(64 * (cell / 8) + 8 * (cell % 8) + dir);
        }
    }
    // Listed even when growing changes nothing, so the list is never empty and an index drawn
    // below its size exists.
    plies.push_back(512);
    return plies;
}

// The list holds the grow in any case, so a size above 1 proves a move that changes the board,
// while the grow has to be tried separately.
inline bool can_change(const Board& board, int player) {
    Board grown = board;
    play(grown, player, 512);
    return legal_plies(board, player).size() > 1 || grown.cells != board.cells;
}

// Not symmetric: only the side to move loses its game by having no frogs, so callers must pass the
// side that moves next. The second test needs both sides to be stuck.
inline bool over(const Board& board, int to_move) {
    return frogs(board, to_move) == 0 || !(can_change(board, 1) || can_change(board, 2));
}

// The sign of red's lead: 5 frogs against 3 gives 1, equal counts give 0.
inline int red_outcome(const Board& board) {
    const int lead = frogs(board, 1) - frogs(board, 2);
    return (lead > 0) - (lead < 0);
}

// run_scenario casts the numbers of Mode and Opponent to the batched game's own enums, so the
// order of the enumerators must match there.
enum class Mode { NextStep, SameStep, Disabled };
enum class Opponent { SelfPlay, Random, Player, Rounds };

// With `openings` empty, `frogs` frogs of each side are placed at random; otherwise `frogs` is not
// used.
struct Setup {
    int frogs = 2;
    std::vector<Board> openings;
    int first_player = 1;
    std::uint32_t horizon = 200;
    double shaping = 0.0;
    Opponent opponent = Opponent::Random;
    int agent = 1;
    Mode mode = Mode::NextStep;
    bool float_planes = true;
};

// `draws` counts the words taken from this game's stream. It runs on through new games and goes
// back to 0 only when a reset brings a new key.
struct Game {
    Board board;
    int to_move = 1;
    std::uint32_t plies = 0;
    std::uint64_t draws = 0;
    bool restart_next = false;
    bool finished = false;
};

// One entry per game, sized and zeroed by Model::step. A final viewer has meaning only where the
// final board is set.
struct Results {
    std::vector<double> rewards;
    std::vector<std::uint8_t> terminated;
    std::vector<std::uint8_t> truncated;
    std::vector<std::int8_t> outcomes;
    std::vector<std::optional<Board>> final_boards;  // SameStep: the board where a game ended, and its viewer
    std::vector<int> final_viewers;
};

// The chooser of the Rounds opponent: an id for (game index, board, side),
// or none for a failure.
using Chooser = std::function<std::optional<std::int64_t>(std::size_t, const Board&, int)>;

// A plain value: reset and step copy the whole model first and put the copy back on failure, so
// any new state must be copyable to stay covered.
class Model {
public:
    Model(std::size_t n, Setup setup, std::uint64_t key, std::uint64_t first_game)
        : setup_(std::move(setup)), key_(key), first_game_(first_game), games_(n) {
        for (Game& g : games_) g.to_move = setup_.first_player;
        // Openings that are already over for the first player are left out. Draws index the
        // remaining list, so its length and order decide which board a word picks.
        for (const Board& opening : setup_.openings) {
            if (!over(opening, setup_.first_player)) live_.push_back(opening);
        }
    }

    std::vector<Game> games() const { return games_; }
    bool started() const { return started_; }
    // In self-play the viewer follows the side to move, so it has to be read before a restart sets
    // that side again.
    int viewer(std::size_t i) const { return setup_.opponent == Opponent::SelfPlay ? games_[i].to_move : setup_.agent; }

    // Word j of game g: the documented Philox block and half.
    std::uint64_t word(std::uint64_t g, std::uint64_t j) const {
        // One block gives four 32-bit outputs, which make two words: word 5 is block 2, outputs 2
        // and 3, with the lower output as the low half.
        const std::uint64_t block = j / 2;
        const auto out = game::batch::philox4x32_10(
            {static_cast<std::uint32_t>(g), static_cast<std::uint32_t>(g >> 32), static_cast<std::uint32_t>(block),
             static_cast<std::uint32_t>(block >> 32)},
            key_);
        const std::size_t low = j % 2 == 0 ? 0 : 2;
        return std::uint64_t{out[low]} | (std::uint64_t{out[low + 1]} << 32);
    }

    // Takes exactly one word and scales it to 0..k-1 by the high half of the product: with k = 4,
    // the word 2^63 gives 2. The stream is chosen by the global index, so a split batch draws the
    // same words.
    std::uint32_t below(std::size_t i, std::uint32_t k) {
        const std::uint64_t w = word(first_game_ + i, games_[i].draws++);
        return static_cast<std::uint32_t>((static_cast<Wide>(w) * k) >> 64);
    }

    // false: the call failed and nothing changed.
    bool reset(const std::vector<std::uint8_t>* where, std::optional<std::uint64_t> key, const Chooser& rounds) {
        if (!setup_.openings.empty() && live_.empty()) return false;
        const auto saved = *this;
        // A new key rewinds the stream of every game, including those that the mask leaves
        // running.
        if (key) {
            key_ = *key;
            for (Game& g : games_) g.draws = 0;
        }
        for (std::size_t i = 0; i < games_.size(); ++i) {
            // The mask counts only once the model has started; the first reset starts every game.
            if (started_ && where != nullptr && (*where)[i] == 0) continue;
            games_[i].restart_next = games_[i].finished = false;
            if (!start(i, rounds)) {
                *this = saved;
                return false;
            }
        }
        started_ = true;
        return true;
    }

    // Ids are checked for all games before any game moves. A later failure in one game undoes the
    // plies of the games before it, but `results` may then be partly filled.
    bool step(const std::vector<std::int64_t>& actions, const Chooser& rounds, Results& results) {
        if (!started_) return false;
        for (std::int64_t a : actions) {
            if (a < 0 || a > 512) return false;
        }
        const auto saved = *this;
        const std::size_t n = games_.size();
        results = {std::vector<double>(n), std::vector<std::uint8_t>(n), std::vector<std::uint8_t>(n),
                   std::vector<std::int8_t>(n), std::vector<std::optional<Board>>(n), std::vector<int>(n)};
        for (std::size_t i = 0; i < n; ++i) {
            if (!step_game(i, static_cast<int>(actions[i]), rounds, results)) {
                *this = saved;
                return false;
            }
        }
        return true;
    }

    std::uint64_t key() const { return key_; }

private:
    // The opponent's id for the current board, or nullopt when the chooser gives none or one
    // outside 0..512; that fails the whole call. Random takes one word and Player two, the first
    // unused.
    std::optional<int> reply(std::size_t i, const Chooser& rounds) {
        const Board& board = games_[i].board;
        const int side = 3 - setup_.agent;
        if (setup_.opponent == Opponent::Rounds) {
            const auto id = rounds(first_game_ + i, board, side);
            if (!id || *id < 0 || *id > 512) return std::nullopt;
            return static_cast<int>(*id);
        }
        const std::vector<int> plies = legal_plies(board, side);
        if (setup_.opponent == Opponent::Player) ++games_[i].draws;  // the test player skips one word
        return plies[below(i, static_cast<std::uint32_t>(plies.size()))];
    }

    void draw_opening(std::size_t i) {
        Game& g = games_[i];
        if (!setup_.openings.empty()) {
            g.board = live_[below(i, static_cast<std::uint32_t>(live_.size()))];
        } else {
            // A partial shuffle: step j swaps place j with one of places j..63, so no cell is
            // picked twice. With 2 frogs a side it takes four words, the first two places red and
            // the next two blue. It needs 2 * f <= 64.
            std::array<int, 64> places;
            for (int c = 0; c < 64; ++c) places[static_cast<std::size_t>(c)] = c;
            g.board.cells.fill(Cell::Empty);
            const auto f = static_cast<std::size_t>(setup_.frogs);
            for (std::size_t j = 0; j < 2 * f; ++j) {
                const std::size_t k = j + below(i, static_cast<std::uint32_t>(64 - j));
                std::swap(places[j], places[k]);
                g.board.cells[static_cast<std::size_t>(places[j])] = j < f ? Cell::RedFrog : Cell::BlueFrog;
            }
        }
        g.plies = 0;
        g.to_move = setup_.first_player;
    }

    // When the opponent moves first, its reply belongs to the start and counts as ply 1. If that
    // reply ends the game, a new opening is drawn from the following words, up to 100 times, and
    // then the start fails.
    bool start(std::size_t i, const Chooser& rounds) {
        const bool reply_first = setup_.opponent != Opponent::SelfPlay && setup_.first_player != setup_.agent;
        for (int tries = 0; tries < 100; ++tries) {
            draw_opening(i);
            if (!reply_first) return true;
            const auto id = reply(i, rounds);
            if (!id) return false;
            Game& g = games_[i];
            play(g.board, 3 - setup_.agent, *id);
            g.plies = 1;
            g.to_move = setup_.agent;
            if (!over(g.board, g.to_move)) return true;
        }
        return false;
    }

    bool step_game(std::size_t i, int action, const Chooser& rounds, Results& results) {
        Game& g = games_[i];
        // A waiting game ignores its action, though the id had to be in range. A finished one
        // stays as it is, a restarting one begins anew, and both report zeros.
        if ((setup_.mode == Mode::NextStep && g.restart_next) || (setup_.mode == Mode::Disabled && g.finished)) {
            if (g.finished) return true;
            g.restart_next = false;
            return start(i, rounds);
        }
        const bool self_play = setup_.opponent == Opponent::SelfPlay;
        const int mover = self_play ? g.to_move : setup_.agent;
        const int lead_before = frogs(g.board, mover) - frogs(g.board, 3 - mover);
        play(g.board, mover, action);
        ++g.plies;
        g.to_move = 3 - mover;
        bool terminated = over(g.board, g.to_move);
        // No reply once the horizon is reached: with a horizon of 5, an agent ply that is the
        // fifth truncates the game at once.
        if (!self_play && !terminated && g.plies < setup_.horizon) {
            const auto id = reply(i, rounds);
            if (!id) return false;
            play(games_[i].board, 3 - mover, *id);
            ++g.plies;
            g.to_move = mover;
            terminated = over(g.board, g.to_move);
        }
        // An end by the rules on the last ply counts as terminated, not truncated.
        const bool truncated = !terminated && g.plies >= setup_.horizon;
        const int outcome = red_outcome(g.board) * (mover == 1 ? 1 : -1);
        double reward = terminated ? outcome : 0.0;
        const int lead_after = frogs(g.board, mover) - frogs(g.board, 3 - mover);
        // The lead is taken after the reply, so the opponent's ply counts too. From lead 1 to lead
        // 3 with shaping 2.0 adds 2 * 2 / 64 = 0.0625.
        if (setup_.shaping != 0.0) reward += static_cast<double>(lead_after - lead_before) * (setup_.shaping / 64.0);
        results.rewards[i] = reward;
        results.terminated[i] = terminated;
        results.truncated[i] = truncated;
        const bool ended = terminated || truncated;
        // Self-play reports red's view, the other opponents the agent's, while the reward stays in
        // the mover's view. A truncated game gets an outcome as well.
        results.outcomes[i] = static_cast<std::int8_t>(ended ? (self_play ? red_outcome(g.board) : outcome) : 0);
        if (!ended) return true;
        if (setup_.mode == Mode::NextStep) g.restart_next = true;
        if (setup_.mode == Mode::Disabled) g.finished = true;
        if (setup_.mode == Mode::SameStep) {
            // Board and viewer must be stored before start, which overwrites the board and the
            // side to move.
            results.final_boards[i] = g.board;
            results.final_viewers[i] = viewer(i);
            return start(i, rounds);
        }
        return true;
    }

    Setup setup_;
    std::uint64_t key_;
    std::uint64_t first_game_;
    std::vector<Game> games_;
    std::vector<Board> live_;
    bool started_ = false;
};

// The viewer's planes of a board: own frogs, other frogs, lily pads, empty.
inline std::vector<unsigned char> planes(const Board& board, int viewer, bool float_planes) {
    // Viewer 1 gets codes 0 and 1 as own and other, viewer 2 gets 1 and 0.
    const Cell codes[4] = {static_cast<Cell>(viewer - 1), static_cast<Cell>(2 - viewer), Cell::LilyPad, Cell::Empty};
    std::vector<unsigned char> out;
    for (Cell code : codes) {
        for (Cell c : board.cells) {
            const bool on = c == code;
            // Floats are stored as their raw host bytes, so four planes take 1024 bytes instead of
            // 256.
            if (float_planes) {
                const float value = on ? 1.0f : 0.0f;
                unsigned char bytes[4];
                std::memcpy(bytes, &value, 4);
                out.insert(out.end(), bytes, bytes + 4);
            } else {
                out.push_back(on ? 1 : 0);
            }
        }
    }
    return out;
}

// One byte per id, 513 in all; the last one, the grow, is 1 on every board.
inline std::vector<unsigned char> mask(const Board& board, int player) {
    std::vector<unsigned char> out(513, 0);
    for (int id : legal_plies(board, player)) out[static_cast<std::size_t>(id)] = 1;
    return out;
}

}  // namespace quorvels_model
