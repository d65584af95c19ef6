// The flat-action kernels on arbitrary boards and arguments, in every form of
// the kernels that this machine runs, against the core's one-board rules:
// step_action_ids (any integer type, byte order and stride, with or without
// `where`) against apply_action and a range check made on the full values;
// legal_action_masks against move_frog on every move, and the grow; the draws
// of sample_action_ids against the generator's index among those legal ids
// (by direction, then by cell, the grow last); random_steps against that id
// applied by apply_action.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "check.h"
#include "columns.h"
#include "game/batch/actions.h"
#include "game/batch/batch_step.h"
#include "game/batch/integer_column.h"
#include "game/batch/kernel_forms.h"
#include "game/batch/random_draw.h"
#include "game/rules/board.h"
#include "game/rules/rules.h"
#include "game/rules/step.h"

namespace {

namespace game = quorvels::game;
namespace batch = quorvels::game::batch;

constexpr std::size_t kMaxBoards = 40;

using quorvels_fuzz::Column;
using quorvels_fuzz::kAnyType;
using quorvels_fuzz::make_boards;
using quorvels_fuzz::make_column;

// The board after apply_action with a flat id that passed the checks.
game::Board after_id(game::Board board, std::int8_t player, int id) {
    const bool grow = id == batch::kGrowAction;
    const int move = grow ? 0 : id;
    const auto failed = game::apply_action(board, player, static_cast<std::int8_t>(move / 64),
                                           static_cast<std::int8_t>(move / 8 % 8), static_cast<std::int8_t>(move % 8),
                                           grow);
    FUZZ_CHECK(!failed);
    return board;
}

// The legal move ids of each board for its player, in the order of the draws.
std::vector<std::vector<int>> legal_ids(const std::vector<game::Board>& boards, const std::vector<std::int8_t>& players) {
    std::vector<std::vector<int>> ids(boards.size());
    for (std::size_t i = 0; i < boards.size(); ++i) {
        for (int dir = 0; dir < game::kDirectionCount; ++dir) {
            for (int cell = 0; cell < static_cast<int>(game::kCellCount); ++cell) {
                game::Board moved = boards[i];
                game::move_frog(moved, game::frog_of(players[i]), cell / 8, cell % 8, static_cast<game::Direction>(dir));
                if (moved.cells != boards[i].cells) ids[i].push_back(8 * cell + dir);
            }
        }
    }
    return ids;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(1, kMaxBoards);
    const std::vector<game::Board> start = make_boards(input, count);

    // step_action_ids: the statuses and boards of the core, the checks in their order.
    const Column players = make_column(input, count, kAnyType, 0, 3);
    const Column ids = make_column(input, count, kAnyType, -2, 515);
    const bool with_where = input.ConsumeBool();
    const Column where = make_column(input, count, kAnyType, 0, 1);
    const batch::IntegerColumn* where_column = with_where ? &where.column : nullptr;
    std::vector<int> expected_statuses(count);
    std::vector<game::Board> expected_steps = start;
    for (std::size_t i = 0; i < count; ++i) {
        const __int128 player = players.values[i];
        const __int128 id = ids.values[i];
        int& status = expected_statuses[i];
        if (with_where && where.values[i] == 0) {
            status = batch::kSkippedStatus;
        } else if (player != 1 && player != 2) {
            status = 1;
        } else if (id < 0 || id > batch::kGrowAction) {
            status = batch::kBadActionStatus;
        }
        if (status == 0) expected_steps[i] = after_id(start[i], static_cast<std::int8_t>(player), static_cast<int>(id));
    }

    // The masks and draws: the legal ids of the core, and the grow.
    std::vector<std::int8_t> sides(count);
    for (auto& side : sides) side = input.ConsumeBool() ? 2 : 1;
    const batch::IntegerColumn side_column{reinterpret_cast<const unsigned char*>(sides.data()), 1,
                                           batch::IntegerType::I8, false};
    const std::vector<std::vector<int>> legal = legal_ids(start, sides);
    const batch::DrawStream stream{input.ConsumeIntegral<std::uint64_t>(), input.ConsumeIntegral<std::uint64_t>()};
    std::vector<std::int16_t> expected_draws(count, batch::kNoAction);
    std::vector<game::Board> expected_plays = start;
    for (std::size_t i = 0; i < count; ++i) {
        if (with_where && where.values[i] == 0) continue;
        const auto moves = static_cast<std::uint32_t>(legal[i].size());
        const std::uint32_t index = batch::draw_below(batch::draw_bits(stream, i), moves + 1);
        expected_draws[i] = static_cast<std::int16_t>(index == moves ? batch::kGrowAction : legal[i][index]);
        expected_plays[i] = after_id(start[i], sides[i], expected_draws[i]);
    }

    for (std::size_t f = 0; f < batch::kKernelFormCount; ++f) {
        const auto form = static_cast<batch::KernelForm>(f);
        if (!batch::machine_runs(form)) continue;
        batch::use_kernel_form(form);

        std::vector<game::Board> stepped = start;
        std::vector<unsigned char> statuses(2 * count, 0xEE);
        batch::step_action_ids(stepped.data(), count, players.column, ids.column, where_column, {statuses.data(), 2});
        for (std::size_t i = 0; i < count; ++i) {
            FUZZ_CHECK(statuses[2 * i] == expected_statuses[i]);
            FUZZ_CHECK(statuses[2 * i + 1] == 0xEE);
            FUZZ_CHECK(stepped[i].cells == expected_steps[i].cells);
        }

        std::vector<unsigned char> masks(count * batch::kActionCount + 1, 0xEE);
        batch::legal_action_masks(start.data(), count, side_column, masks.data() + 1);  // unaligned rows too
        FUZZ_CHECK(masks[0] == 0xEE);
        for (std::size_t i = 0; i < count; ++i) {
            std::vector<unsigned char> row(batch::kActionCount, 0);
            for (const int id : legal[i]) row[static_cast<std::size_t>(id)] = 1;
            row[batch::kGrowAction] = 1;
            FUZZ_CHECK(std::memcmp(masks.data() + 1 + i * batch::kActionCount, row.data(), row.size()) == 0);
        }

        std::vector<std::int16_t> drawn(2 * count, 0x7EEE);
        batch::sample_action_ids(start.data(), count, side_column, where_column, stream,
                                 {reinterpret_cast<unsigned char*>(drawn.data()), 4});
        std::vector<game::Board> played = start;
        std::vector<std::int16_t> taken(count);
        batch::random_steps(played.data(), count, side_column, where_column, stream,
                            {reinterpret_cast<unsigned char*>(taken.data()), 2});
        for (std::size_t i = 0; i < count; ++i) {
            FUZZ_CHECK(drawn[2 * i] == expected_draws[i]);
            FUZZ_CHECK(drawn[2 * i + 1] == 0x7EEE);
            FUZZ_CHECK(taken[i] == expected_draws[i]);
            FUZZ_CHECK(played[i].cells == expected_plays[i].cells);
        }
    }
    return 0;
}
