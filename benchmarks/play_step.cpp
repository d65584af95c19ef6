// The game core's step alone, no Python: nanoseconds a game-step against the
// random opponent at several batch sizes and output forms, the agent's ids
// drawn uniformly among its legal ones between the timed calls. The best of
// a few blocks of steps, so that a busy moment of a shared machine weighs less.
//
//     play_step [N ...]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "game/batch/actions.h"
#include "game/play/game_batch.h"

namespace {

namespace play = quorvels::game::play;
namespace batch = quorvels::game::batch;

// One row of the output forms. The plane value is set even where observations is false, because it
// also decides the size of the observation buffer.
struct Form {
    const char* name;
    batch::PlaneValue planes;
    bool observations;
    bool masks;
};

constexpr Form kForms[] = {
    {"float32 + mask", batch::PlaneValue::Float32, true, true},
    {"uint8 + mask", batch::PlaneValue::Byte, true, true},
    {"uint8, no mask", batch::PlaneValue::Byte, true, false},
    {"no observation", batch::PlaneValue::Byte, false, false},
};

// Times five blocks of steps and returns the average of the fastest block. The games play on from
// block to block, so the blocks see different positions.
double nanoseconds_a_game_step(std::size_t n, const Form& form) {
    std::vector<quorvels::game::Board> boards(n);
    play::GameBatch games(boards, play::GameSetup{}, 1);
    games.set_plane_value(form.planes);
    // Asked for only after the plane value is set, since the size of a row follows from it: a
    // float32 takes four bytes where a uint8 takes one.
    const std::size_t bytes = games.observation_bytes();
    std::vector<unsigned char> observations(n * bytes), masks(n * batch::kActionCount);
    std::vector<double> rewards(n);
    std::vector<std::uint8_t> terminated(n), truncated(n);
    std::vector<std::int8_t> outcomes(n);
    // A null start marks an output that the form does not want; the buffer exists all the same, so
    // only the step's writing differs between forms. The stride is the number of bytes in one
    // game's row.
    const play::GameRows observation_rows{form.observations ? observations.data() : nullptr,
                                          static_cast<std::ptrdiff_t>(bytes)};
    const play::GameRows mask_rows{form.masks ? masks.data() : nullptr,
                                   static_cast<std::ptrdiff_t>(batch::kActionCount)};
    // The games must be started before the first draw, because the legal ids are drawn from the
    // boards that reset lays out.
    games.reset(nullptr, 1, observation_rows, mask_rows);
    const play::StepOutputs outputs{rewards.data(), terminated.data(), truncated.data(), outcomes.data(),
                                    observation_rows, mask_rows, {}};
    std::vector<std::int16_t> drawn(n);
    std::vector<std::int64_t> actions(n);
    const std::int8_t red = 1;
    // The stride of 0 makes each game read the same single value, so one red stands for the whole
    // batch.
    const batch::IntegerColumn agent{reinterpret_cast<const unsigned char*>(&red), 0, batch::IntegerType::I8, false};
    const batch::IntegerColumn ids{reinterpret_cast<const unsigned char*>(actions.data()), 8, batch::IntegerType::I64,
                                   false};
    // Keeps a block near 2^19 = 524288 game-steps whatever the batch size: 524288 steps for one
    // game, 512 for 1024 games and 32 for 16384. Very large batches still get 4 steps.
    const std::size_t steps = std::max<std::size_t>(4, (std::size_t{1} << 19) / n);
    double best = 1e300;
    std::uint64_t call = 0;
    for (int block = 0; block < 5; ++block) {
        double total = 0;
        for (std::size_t s = 0; s < steps; ++s) {
            // Draws straight from the vector given to the batch, which the step plays in place, so
            // the ids are legal for the present boards. The counter runs on through all the
            // blocks, so no two calls share their draws.
            batch::sample_action_ids(boards.data(), n, agent, nullptr, {7, call++},
                                     {reinterpret_cast<unsigned char*>(drawn.data()), 2});
            // Widens the int16 ids into the int64 buffer that the ids column views; the clock
            // starts after this, so neither the draw nor the copy is timed.
            std::copy(drawn.begin(), drawn.end(), actions.begin());
            const auto start = std::chrono::steady_clock::now();
            // A step that reports an error ends the program, as a time for a refused step would be
            // no measurement.
            if (games.step(ids, outputs)) std::abort();
            total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        // Seconds over all game-steps of the block, turned into nanoseconds: 0.0131072 s for 512
        // steps of 1024 games is 25 ns.
        best = std::min(best, total / static_cast<double>(steps * n) * 1e9);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> sizes = {1, 64, 1024, 16384};
    // Sizes on the command line replace the default list instead of adding to it.
    if (argc > 1) sizes.clear();
    for (int k = 1; k < argc; ++k) sizes.push_back(std::strtoul(argv[k], nullptr, 10));
    std::printf("| N | form | ns a game-step (best block) | M game-steps/s |\n|---|---|---|---|\n");
    for (std::size_t n : sizes) {
        for (const Form& form : kForms) {
            const double ns = nanoseconds_a_game_step(n, form);
            // A thousand over the nanoseconds gives millions a second: 25 ns a game-step is 40 M
            // game-steps/s.
            std::printf("| %zu | %s | %.1f | %.2f |\n", n, form.name, ns, 1e3 / ns);
        }
    }
    return 0;
}
