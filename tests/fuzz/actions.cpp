// The flat-action kernels on arbitrary boards and arguments: step_action_ids
// (any integer type, byte order and stride, with or without `where`) against
// the core's apply_action and a range check made on the full values;
// legal_action_masks against legal_move_masks; the draws always legal ids,
// and random_steps the same as the draw applied by step_action_ids.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "check.h"
#include "columns.h"
#include "game/batch/actions.h"
#include "game/batch/batch_step.h"
#include "game/batch/integer_column.h"
#include "game/batch/legal_moves.h"
#include "game/rules/board.h"
#include "game/rules/step.h"

namespace {

namespace game = quorvels::game;
namespace batch = quorvels::game::batch;

constexpr std::size_t kMaxBoards = 40;

using quorvels_fuzz::Column;
using quorvels_fuzz::kAnyType;
using quorvels_fuzz::make_boards;
using quorvels_fuzz::make_column;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(1, kMaxBoards);
    std::vector<game::Board> boards = make_boards(input, count);
    const std::vector<game::Board> start = boards;

    // step_action_ids against the core, the checks in their order.
    const Column players = make_column(input, count, kAnyType, 0, 3);
    const Column ids = make_column(input, count, kAnyType, -2, 515);
    const bool with_where = input.ConsumeBool();
    const Column where = make_column(input, count, kAnyType, 0, 1);
    std::vector<unsigned char> statuses(2 * count, 0xEE);
    batch::step_action_ids(boards.data(), count, players.column, ids.column, with_where ? &where.column : nullptr,
                           {statuses.data(), 2});
    for (std::size_t i = 0; i < count; ++i) {
        const __int128 player = players.values[i];
        const __int128 id = ids.values[i];
        int status = 0;
        if (with_where && where.values[i] == 0) {
            status = batch::kSkippedStatus;
        } else if (player != 1 && player != 2) {
            status = 1;
        } else if (id < 0 || id > batch::kGrowAction) {
            status = batch::kBadActionStatus;
        }
        FUZZ_CHECK(statuses[2 * i] == status);
        FUZZ_CHECK(statuses[2 * i + 1] == 0xEE);
        game::Board expected = start[i];
        if (status == 0) {
            const bool grow = id == batch::kGrowAction;
            const auto move = static_cast<int>(grow ? 0 : id);
            const auto failed = game::apply_action(expected, static_cast<std::int8_t>(player),
                                                   static_cast<std::int8_t>(move / 64),
                                                   static_cast<std::int8_t>(move / 8 % 8),
                                                   static_cast<std::int8_t>(move % 8), grow);
            FUZZ_CHECK(!failed);
        }
        FUZZ_CHECK(boards[i].cells == expected.cells);
    }

    // The flat masks are the move masks and the grow.
    std::vector<std::int8_t> sides(count);
    for (auto& side : sides) side = input.ConsumeBool() ? 2 : 1;
    const batch::IntegerColumn side_column{reinterpret_cast<const unsigned char*>(sides.data()), 1,
                                           batch::IntegerType::I8, false};
    std::vector<unsigned char> moves(count * batch::kMaskBytesPerBoard);
    std::vector<unsigned char> actions(count * batch::kActionCount + 1, 0xEE);
    batch::legal_move_masks(start.data(), count, side_column, moves.data());
    batch::legal_action_masks(start.data(), count, side_column, actions.data() + 1);  // unaligned rows too
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* row = actions.data() + 1 + i * batch::kActionCount;
        FUZZ_CHECK(std::memcmp(row, moves.data() + i * batch::kMaskBytesPerBoard, batch::kMaskBytesPerBoard) == 0);
        FUZZ_CHECK(row[batch::kMaskBytesPerBoard] == 1);
    }
    FUZZ_CHECK(actions[0] == 0xEE);

    // Draws: legal ids, the same from random_steps, which applies them as step_action_ids does.
    const batch::DrawStream stream{input.ConsumeIntegral<std::uint64_t>(), input.ConsumeIntegral<std::uint64_t>()};
    std::vector<std::int16_t> drawn(count);
    std::vector<std::int16_t> taken(count);
    const batch::IdColumn drawn_column{reinterpret_cast<unsigned char*>(drawn.data()), 2};
    const batch::IdColumn taken_column{reinterpret_cast<unsigned char*>(taken.data()), 2};
    const batch::IntegerColumn* draw_where = with_where ? &where.column : nullptr;
    batch::sample_action_ids(start.data(), count, side_column, draw_where, stream, drawn_column);
    std::vector<game::Board> played = start;
    batch::random_steps(played.data(), count, side_column, draw_where, stream, taken_column);
    FUZZ_CHECK(drawn == taken);
    std::vector<game::Board> stepped = start;
    batch::step_action_ids(stepped.data(), count, side_column,
                           {reinterpret_cast<const unsigned char*>(drawn.data()), 2, batch::IntegerType::I16, false},
                           draw_where, {statuses.data(), 2});
    for (std::size_t i = 0; i < count; ++i) {
        const bool skipped = with_where && where.values[i] == 0;
        FUZZ_CHECK(skipped ? drawn[i] == batch::kNoAction
                           : drawn[i] >= 0 && actions[1 + i * batch::kActionCount + static_cast<std::size_t>(drawn[i])] == 1);
        FUZZ_CHECK(statuses[2 * i] == (skipped ? batch::kSkippedStatus : 0));
        FUZZ_CHECK(played[i].cells == stepped[i].cells);
        // A drawn move always changes its board.
        if (!skipped && drawn[i] != batch::kGrowAction) FUZZ_CHECK(played[i].cells != start[i].cells);
    }
    return 0;
}
