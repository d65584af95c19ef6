// Micro-benchmarks of the players' searches, in C++ over the core (no Python):
// UCT's plies per second, alpha-beta's positions per second, PUCT's cost per
// simulation per game against one random_steps of the same batch (and its
// wall time on more threads over one thread), the game core's step with each
// named player as the opponent, and each at 1, 2 and 4 threads. Times are the process's CPU time over the wall time of
// the timed call (so a loaded machine shows in the report), best of the
// repeats.
//
//   players_bench [--games N] [--uct S] [--puct S] [--depth D] [--repeats R] [--threads 1,2,4]
//                 [--only uct|alphabeta|greedy|puct|opponents] [--opponents greedy,alphabeta:3,mcts:100]
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "game/batch/actions.h"
#include "game/batch/integer_column.h"
#include "game/play/game_batch.h"
#include "game/players/alphabeta.h"
#include "game/players/greedy.h"
#include "game/players/mask_position.h"
#include "game/players/player_names.h"
#include "game/players/puct.h"
#include "game/players/search_draws.h"
#include "game/players/uct.h"

namespace {

namespace players = quorvels::game::players;
namespace batch = quorvels::game::batch;
using quorvels::game::Board;
using quorvels::game::Cell;

// The monotonic clock is not moved by changes to the system's date, so the difference of two
// readings is an elapsed time.
double wall_seconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// This clock adds up the CPU time of all the process's threads. A search that keeps 4 threads busy
// for 1 s of wall time therefore reads about 4 s here, and a ratio well below the thread count
// shows threads that waited or had to share the machine.
double cpu_seconds() {
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Both fields are seconds spent in the same run of the work, so cpu / wall is the average number
// of cores that run kept busy.
struct Timing {
    double wall;
    double cpu;
};

// Runs the work repeats times and keeps the run with the smallest wall time, together with that
// same run's CPU time, even if another run used less CPU. What the work changes outside itself
// carries over from run to run, so work that needs a fresh start must make one. With repeats at
// zero or below nothing runs and both times stay 1e300.
template <class Work>
Timing best_of(int repeats, Work&& work) {
    Timing best{1e300, 1e300};
    for (int r = 0; r < repeats; ++r) {
        const double wall = wall_seconds();
        const double cpu = cpu_seconds();
        work();
        // Braced initialisers are evaluated from left to right, so the wall clock is read first
        // after the work, as it is before it.
        const Timing timing{wall_seconds() - wall, cpu_seconds() - cpu};
        if (timing.wall < best.wall) best = timing;
    }
    return best;
}

// Games as the env starts them (two frogs each on distinct cells, red first),
// then 0 to 40 uniformly random plies, kept only while the game goes on.
std::vector<players::Position> positions_for(std::size_t count, std::uint32_t horizon) {
    std::vector<players::Position> positions;
    std::uint64_t taken = 0;
    std::uint64_t spare = 0;
    // The key is fixed and the games are drawn one after another from this single stream, so runs
    // with equal settings measure the same positions, and a smaller count gets the first positions
    // of a larger one.
    players::GameDraws draws(12345, 0, taken, spare);
    while (positions.size() < count) {
        players::Position position{};
        position.board.cells.fill(Cell::Empty);
        for (int side = 1; side <= 2; ++side) {
            // The loop head does not advance frog: a draw that lands on an occupied cell is thrown
            // away and repeated, and only a placed frog counts. This keeps the two frogs of a
            // side, and the two sides, on distinct cells, with each free cell equally likely.
            for (int frog = 0; frog < 2;) {
                const unsigned cell = draws.below(64);
                if (position.board.cells[cell] != Cell::Empty) continue;
                position.board.cells[cell] = quorvels::game::frog_of(side);
                ++frog;
            }
        }
        position.to_move = 1;
        // The bound of below is exclusive: 41 gives 0 to 40 plies, just as 64 above gives a valid
        // index into the 64 cells.
        const unsigned plies = draws.below(41);
        bool going = true;
        for (unsigned k = 0; k < plies && going; ++k) {
            // The masks are made anew from the position for each ply. The ply is chosen from them,
            // play is handed both the position and the masks, and end_of then judges the masks, so
            // it has to come after play.
            players::MaskPosition masks = players::masks_of(position);
            const players::Plies legal = players::legal_plies(masks);
            players::play(position, masks, legal.nth(draws.below(legal.count())));
            going = players::end_of(masks, horizon) == players::End::None;
        }
        // A game that ended during its random plies is dropped whole and the outer loop starts
        // another, so the result has exactly count positions and each can still be searched.
        if (going) positions.push_back(position);
    }
    return positions;
}

// Splits at commas and leaves out empty names: "greedy,,mcts:100," gives "greedy" and "mcts:100",
// and an empty text gives an empty list.
std::vector<std::string> parse_names(const char* text) {
    std::vector<std::string> names;
    std::string name;
    // The loop has no end condition in its head because the terminating zero still has work to do:
    // it closes the last name, as a comma would, and only then breaks.
    for (const char* at = text;; ++at) {
        if (*at == ',' || *at == 0) {
            if (!name.empty()) names.push_back(name);
            name.clear();
            if (*at == 0) break;
        } else {
            name += *at;
        }
    }
    return names;
}

std::vector<unsigned> parse_threads(const char* text) {
    std::vector<unsigned> threads;
    for (const char* at = text; *at != 0;) {
        // strtoul stores the end of the number back into at, so the loop moves on by whole
        // numbers: for "1,2,4" at stands on the first comma after reading 1, and the next line
        // steps over it. The cast only fits the C signature; the text itself is not written.
        threads.push_back(static_cast<unsigned>(std::strtoul(at, const_cast<char**>(&at), 10)));
        if (*at == ',') ++at;
    }
    return threads;
}

// The games' streams, going on from call to call as a game's do.
struct Streams {
    // One entry a game in both vectors, all zero at the start, so each game's stream begins with
    // nothing taken.
    std::vector<std::uint64_t> taken;
    std::vector<std::uint64_t> spare;
    // Holds raw pointers into the two vectors above. It is declared after them because members are
    // initialised in the order of declaration, and the vectors must have their storage before
    // data() is taken. Resizing either vector later would leave the pointers dangling.
    players::GameStreams streams;

    // A copy would get vectors of its own but pointers into the original's. Deleting the copy
    // constructor also keeps the compiler from supplying a move constructor, so the object stays
    // where it was made.
    Streams(const Streams&) = delete;
    explicit Streams(std::size_t count) : taken(count), spare(count), streams{7, 0, taken.data(), spare.data()} {}
};

}  // namespace

// Reads the options, makes the positions, times random_steps as the yardstick and then runs the
// chosen parts in turn. It returns 2 for an unknown option or player name and 0 otherwise.
int main(int argc, char** argv) {
    std::size_t games = 1024;
    std::uint32_t uct_simulations = 200;
    std::uint32_t puct_simulations = 200;
    int depth = 3;
    int repeats = 3;
    std::vector<unsigned> thread_counts = {1, 2, 4};
    std::string only;  // one of uct, alphabeta, greedy, puct, opponents; empty for all
    std::vector<std::string> opponents = {"greedy", "alphabeta:3", "mcts:100"};
    // Options are pairs of a name and its value, so a goes up by two, and the test on a + 1 keeps
    // argv[a + 1] among the words given.
    for (int a = 1; a + 1 < argc; a += 2) {
        const std::string name = argv[a];
        const char* value = argv[a + 1];
        if (name == "--games")
            games = std::strtoul(value, nullptr, 10);
        else if (name == "--uct")
            uct_simulations = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10));
        else if (name == "--puct")
            puct_simulations = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10));
        else if (name == "--depth")
            depth = std::atoi(value);
        else if (name == "--repeats")
            repeats = std::atoi(value);
        else if (name == "--threads")
            thread_counts = parse_threads(value);
        else if (name == "--only")
            only = value;
        else if (name == "--opponents")
            opponents = parse_names(value);
        else {
            std::fprintf(stderr, "unknown option %s\n", name.c_str());
            return 2;
        }
    }
    // The same horizon decides which positions are kept and how far the searches may look, so no
    // search is handed a game that this horizon has already ended.
    const std::uint32_t horizon = 200;
    const std::vector<players::Position> positions = positions_for(games, horizon);
    // One set of streams serves all the searches below and carries on from part to part and repeat
    // to repeat. What a later part draws can thus depend on which parts, thread counts and repeats
    // came before it.
    Streams streams(games);
    std::vector<std::int16_t> plies(games);
    double load[3] = {0, 0, 0};
    // getloadavg returns a negative number when it cannot tell the load; the report then shows
    // -1.00 in the first place.
    if (getloadavg(load, 3) < 0) load[0] = -1;
    std::printf("games %zu, load average %.2f %.2f %.2f\n", games, load[0], load[1], load[2]);

    // The reference: one random_steps over the same boards, the player of each
    // side as the positions have it.
    std::vector<Board> boards(games);
    std::vector<std::int8_t> sides(games);
    for (std::size_t i = 0; i < games; ++i) {
        boards[i] = positions[i].board;
        sides[i] = static_cast<std::int8_t>(positions[i].to_move);
    }
    std::vector<std::int16_t> ids(games);
    // The column is a view of sides with a stride of one byte, an int8 for each game, so sides
    // must outlive it.
    const batch::IntegerColumn side_column{reinterpret_cast<const unsigned char*>(sides.data()), 1,
                                           batch::IntegerType::I8, false};
    std::vector<Board> stepped = boards;
    std::uint64_t call = 0;
    // One step over the batch is short, so it gets twenty times the repeats: 60 runs with the
    // default of 3.
    const Timing random_step = best_of(repeats * 20, [&] {
        // random_steps changes the boards it is given, so each run first restores them; otherwise
        // later runs would time other positions. The call number goes up with each run, which
        // gives each its own draws.
        stepped = boards;
        batch::random_steps(stepped.data(), games, side_column, nullptr, {1, call++},
                            {reinterpret_cast<unsigned char*>(ids.data()), 2});
    });
    const Timing copy_only = best_of(repeats * 20, [&] { stepped = boards; });
    // Takes the restoring copy back out of the time: 50 us with the copy and 10 us for the copy
    // alone leave 40 us. The floor of a nanosecond keeps the divisor used below above zero when
    // noise makes the copy look slower than the step.
    const double random_step_seconds = std::max(random_step.wall - copy_only.wall, 1e-9);
    std::printf("random_steps over the batch: %.1f us (%.1f ns a game)\n", 1e6 * random_step_seconds,
                1e9 * random_step_seconds / static_cast<double>(games));

    // With no --only every part runs. The comparison is between a std::string and a C string, so
    // it compares the text, not the pointers.
    const auto runs = [&](const char* part) { return only.empty() || only == part; };
    for (unsigned threads : thread_counts) {
        // The answer is the same for each thread count, so break leaves the whole part at once;
        // the other parts do likewise.
        if (!runs("uct")) break;
        // The player is built outside the timed work and serves all the repeats, so the cost of
        // making it does not enter the times.
        players::UctPlayer uct({uct_simulations, players::kDefaultExploration}, threads);
        players::UctTotals totals{};
        const Timing timing = best_of(
            repeats, [&] { totals = uct.search(positions, horizon, streams.streams, plies.data(), nullptr, nullptr); });
        // Rates per wall second grow with the threads, while rates per CPU second show what one
        // busy core does. With 1024 games and 200 simulations there are 204800 simulations; at 2 s
        // of CPU that prints 102400 a CPU second, however many threads shared the work.
        std::printf(
            "uct(%u) threads %u: %.3f s wall, %.3f s cpu; %.2f M plies/s, %.2f M plies/s per cpu-second, "
            "%.0f simulations/s per cpu-second, %.1f plies a simulation\n",
            uct_simulations, threads, timing.wall, timing.cpu, 1e-6 * static_cast<double>(totals.plies) / timing.wall,
            1e-6 * static_cast<double>(totals.plies) / timing.cpu,
            static_cast<double>(games) * uct_simulations / timing.cpu,
            static_cast<double>(totals.plies) / (static_cast<double>(games) * uct_simulations));
    }

    for (unsigned threads : thread_counts) {
        if (!runs("alphabeta")) break;
        players::AlphaBetaPlayer alphabeta(depth, threads);
        std::uint64_t visited = 0;
        // The count that search returns covers the whole batch, so it is divided by the time for
        // the rates and by the number of games for the size of one game's search.
        const Timing timing = best_of(
            repeats, [&] { visited = alphabeta.search(positions, horizon, streams.streams, plies.data(), nullptr); });
        std::printf(
            "alphabeta(%d) threads %u: %.3f s wall, %.3f s cpu; %.2f M positions/s, %.2f M per cpu-second, "
            "%.0f positions a game\n",
            depth, threads, timing.wall, timing.cpu, 1e-6 * static_cast<double>(visited) / timing.wall,
            1e-6 * static_cast<double>(visited) / timing.cpu,
            static_cast<double>(visited) / static_cast<double>(games));
    }

    for (unsigned threads : thread_counts) {
        if (!runs("greedy")) break;
        players::GreedyPlayer greedy(threads);
        // Greedy gets twenty times the repeats, like random_steps, since a single pass over the
        // batch is too short to time well with a few.
        const Timing timing =
            best_of(repeats * 20, [&] { greedy.play(positions, horizon, streams.streams, plies.data()); });
        std::printf("greedy threads %u: %.1f us wall (%.1f ns a game)\n", threads, 1e6 * timing.wall,
                    1e9 * timing.wall / static_cast<double>(games));
    }

    // PUCT with the evaluator that returns zeros: the search alone, with and
    // without writing the leaves' planes and masks (the evaluator's inputs).
    std::vector<float> logits(games * players::kActionCount, 0.0f);
    std::vector<float> values(games, 0.0f);
    // Both passes feed the same zeros to advance, so the difference between their times is mainly
    // what observe_leaves costs.
    for (const bool observing : {true, false}) {
        // Starts again for each pass, so a speed-up is only taken within the same kind of run. It
        // is set when a thread count of 1 is measured, so the list must have 1 before the larger
        // counts for their ratios to be printed: "2,4" prints none.
        double one_thread_wall = 0.0;
        for (unsigned threads : thread_counts) {
            if (!runs("puct")) break;
            players::PuctSearch search(threads);
            players::PuctSettings settings = players::kDefaultPuct;
            settings.simulations = puct_simulations;
            // Planes and masks hold one row a game and are allocated before the clock starts, so
            // the passes with observe_leaves do not pay for the allocation.
            std::vector<float> planes(games * players::kPlaneValues);
            std::vector<unsigned char> masks(games * players::kActionCount);
            // The order of calls for a search: start, then until done an optional look at the
            // leaves followed by advance with the evaluator's logits and values, and at last
            // results. start begins afresh, so the same object serves each repeat.
            const Timing timing = best_of(repeats, [&] {
                search.start(positions, horizon, settings, streams.streams);
                while (!search.done()) {
                    if (observing) search.observe_leaves(planes.data(), masks.data());
                    (void)search.advance(logits.data(), values.data());
                }
                search.results(plies.data(), nullptr, nullptr);
            });
            // A digest of the last search's results, by which two builds'
            // searches can be seen to agree.
            std::vector<std::uint32_t> visits(games * players::kActionCount);
            std::vector<float> root_values(games);
            // Asks the finished search a second time, now for visits and root values too. This is
            // outside the timed work, which asked for the plies alone.
            search.results(plies.data(), visits.data(), root_values.data());
            // Each byte is folded in by an exclusive or and a multiplication that wraps at 64
            // bits, so the order of the bytes matters as well as their values. Digests are worth
            // comparing only between runs with the same options, because the streams carry on from
            // earlier searches.
            std::uint64_t digest = 14695981039346656037u;
            const auto mix = [&](const void* data, std::size_t size) {
                for (std::size_t i = 0; i < size; ++i) {
                    digest = (digest ^ static_cast<const unsigned char*>(data)[i]) * 1099511628211u;
                }
            };
            mix(plies.data(), plies.size() * sizeof plies[0]);
            mix(visits.data(), visits.size() * sizeof visits[0]);
            // Root values go in as raw float bytes, so a difference in the last bit of one of them
            // changes the digest, even where the plies and visits agree.
            mix(root_values.data(), root_values.size() * sizeof root_values[0]);
            // The time is spread over one pass more than the simulations: 1024 games at 200
            // simulations make 1024 * 201 = 205824 parts. Multiplied by the games again, it is the
            // time of one pass over the batch, which is what random_steps is compared with: 1000
            // ns a game is 1.024 ms a pass, or 10.24 x a random_steps of 0.1 ms.
            const double per = timing.wall / (static_cast<double>(games) * (puct_simulations + 1));
            std::printf(
                "puct(%u)%s threads %u: %.3f s wall, %.3f s cpu; %.0f ns a simulation a game (%.2f x random_steps); "
                "pools %.1f MB; results %016llx\n",
                puct_simulations, observing ? "" : " without planes and masks", threads, timing.wall, timing.cpu,
                1e9 * per, per * static_cast<double>(games) / random_step_seconds,
                1e-6 * static_cast<double>(search.pool_bytes()), static_cast<unsigned long long>(digest));
            if (threads == 1) one_thread_wall = timing.wall;
            if (threads > 1 && one_thread_wall > 0.0) {
                std::printf("puct(%u)%s threads %u over 1 thread: %.2fx\n", puct_simulations,
                            observing ? "" : " without planes and masks", threads, one_thread_wall / timing.wall);
            }
        }
    }
    // Read again so that the load before and after can be compared; a rise that the benchmark's
    // own threads do not explain means other work disturbed the times.
    if (getloadavg(load, 3) < 0) load[0] = -1;
    std::printf("load average at the end %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    // The game core's step with a named opponent: the agent plays a uniformly
    // random legal ply, the opponent replies (in the step's pass on one
    // thread, in rounds on more), games restart as they end.
    for (const std::string& opponent : opponents) {
        if (!runs("opponents")) break;
        // Names are parsed as their turn comes, so a wrong one ends the program after the results
        // of those before it are printed.
        const auto parsed = players::parse_player_name(opponent);
        if (!parsed) {
            std::fprintf(stderr, "no player is named %s\n", opponent.c_str());
            return 2;
        }
        for (unsigned threads : thread_counts) {
            // Declared before the batch, which is given the bare pointer, so that the player is
            // destroyed after the batch that uses it.
            const auto player = players::make_player(*parsed, threads);
            quorvels::game::play::GameSetup setup;
            setup.opponent = quorvels::game::play::OpponentKind::Player;
            std::vector<Board> cells(games);
            quorvels::game::play::GameBatch batch(cells, setup, 7, 0, player.get());
            (void)batch.reset(nullptr, std::nullopt, {}, {});
            std::vector<std::int16_t> actions(games);
            std::vector<double> rewards(games);
            std::vector<std::uint8_t> terminated(games), truncated(games);
            std::vector<std::int8_t> outcomes(games);
            // The rows for observations and masks are left empty, so the time is that of the games
            // and the opponent, not of writing the agent's inputs.
            const quorvels::game::play::StepOutputs outputs{
                rewards.data(), terminated.data(), truncated.data(), outcomes.data(), {}, {}, {}};
            // A name to the left of :: is looked up among namespaces and types only, so batch::
            // still means the namespace although the GameBatch above is also called batch. The
            // column views actions, so ids written there before a step are what the step reads.
            const batch::IntegerColumn column{reinterpret_cast<const unsigned char*>(actions.data()), 2,
                                              batch::IntegerType::I16, false};
            std::uint64_t taken = 0;
            std::uint64_t spare = 0;
            // Made outside the timed work, so the agent's draws go on from one repeat to the next.
            players::GameDraws agent(99, 0, taken, spare);
            int steps = 0;
            // One repeat is one step of the whole batch, and the games are not reset between
            // repeats, so the best time is that of the cheapest of several successive steps. It
            // includes the agent's own choice of plies.
            const Timing timing = best_of(repeats, [&] {
                for (std::size_t i = 0; i < games; ++i) {
                    // The legal plies depend on the board, the side to move and the plies already
                    // played, so they are worked out from the batch's present state before each
                    // step.
                    const players::Plies legal = players::legal_plies(
                        players::masks_of({batch.boards()[i], setup.agent_player, batch.plies()[i]}));
                    actions[i] = legal.nth(agent.below(legal.count()));
                }
                (void)batch.step(column, outputs);
                ++steps;
            });
            std::printf("step against %s, threads %u: %.3f s wall, %.3f s cpu a step of %zu games (%.1f us a game)\n",
                        opponent.c_str(), threads, timing.wall, timing.cpu, games,
                        1e6 * timing.wall / static_cast<double>(games));
        }
    }
    return 0;
}
