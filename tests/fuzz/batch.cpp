// The batched step, legal-move masks and observations on arbitrary boards and arguments
// (any cell byte, any integer type, byte order and stride), against the
// core's one-board apply_action and move_frog, and against a range check made
// on the full values; in every form of the kernels that this machine runs.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "check.h"
#include "columns.h"
#include "game/batch/batch_step.h"
#include "game/batch/integer_column.h"
#include "game/batch/kernel_forms.h"
#include "game/batch/legal_moves.h"
#include "game/batch/observations.h"
#include "game/rules/board.h"
#include "game/rules/rules.h"
#include "game/rules/step.h"

namespace {

namespace game = quorvels::game;
namespace batch = quorvels::game::batch;

constexpr std::size_t kMaxBoards = 16;

using quorvels_fuzz::Column;
using quorvels_fuzz::kAnyType;
using quorvels_fuzz::kTypes;
using quorvels_fuzz::make_boards;
using quorvels_fuzz::make_column;

// The first argument out of range decides the status, so the order of the tests matters: player 1,
// row 8, col -1 gives 2, and the column is never looked at. The values stay at full width because
// narrowing first would let a row of 256 pass as 0.
int expected_status(__int128 player, __int128 row, __int128 col, __int128 dir) {
    if (player != 1 && player != 2) return 1;
    if (row < 0 || row > 7) return 2;
    if (col < 0 || col > 7) return 3;
    if (dir < 0 || dir > 7) return 4;
    return 0;
}

// What the kernels must give, from the core's one-board rules.
struct Expected {
    // One byte a board; 0 means that the action was applied.
    std::vector<unsigned char> statuses;
    std::vector<game::Board> boards;
    // The byte for a move is at 8 * cell + direction within its board's kMaskBytesPerBoard bytes.
    std::vector<unsigned char> masks;
};

// The columns are player, row, column, direction and grow flag, in that order, and drive only the
// step. The masks take their player from `players` instead.
Expected expected_of(const std::vector<game::Board>& start, const std::array<Column, 5>& columns,
                     const std::vector<std::int8_t>& players) {
    const std::size_t count = start.size();
    // The boards begin as copies of `start`, so a board whose arguments are refused is expected to
    // come back unchanged.
    Expected expected{std::vector<unsigned char>(count), start,
                      std::vector<unsigned char>(count * batch::kMaskBytesPerBoard)};
    for (std::size_t i = 0; i < count; ++i) {
        const __int128 player = columns[0].values[i];
        const int status = expected_status(player, columns[1].values[i], columns[2].values[i], columns[3].values[i]);
        expected.statuses[i] = static_cast<unsigned char>(status);
        // Past this test the player, row, column and direction all fit in an int8, so the casts
        // below lose nothing. The grow flag has no range: it is compared with zero at full width,
        // and 256 counts as true.
        if (status == 0) {
            auto failed = game::apply_action(expected.boards[i], static_cast<std::int8_t>(player),
                                             static_cast<std::int8_t>(columns[1].values[i]),
                                             static_cast<std::int8_t>(columns[2].values[i]),
                                             static_cast<std::int8_t>(columns[3].values[i]), columns[4].values[i] != 0);
            FUZZ_CHECK(!failed);
        }
    }
    // Masks for players 1 and 2: trying every move on a copy.
    for (std::size_t i = 0; i < count; ++i) {
        const game::Cell frog = game::frog_of(players[i]);
        for (std::size_t move = 0; move < batch::kMaskBytesPerBoard; ++move) {
            game::Board moved = start[i];
            // Move 83, for example, is cell 10 and direction 3, which means row 1, column 2.
            const int cell = static_cast<int>(move / 8);
            game::move_frog(moved, frog, cell / 8, cell % 8, static_cast<game::Direction>(move % 8));
            // A move counts as legal exactly when it changes the board, so move_frog has to leave
            // the copy untouched for a move that cannot be made.
            expected.masks[i * batch::kMaskBytesPerBoard + move] = moved.cells != start[i].cells ? 1 : 0;
        }
    }
    return expected;
}

// The kernels in the form that runs, from the boards `start`.
void check_kernels(const std::vector<game::Board>& start, const std::array<Column, 5>& columns,
                   const std::vector<std::int8_t>& players, const Expected& expected) {
    const std::size_t count = start.size();
    // A fresh copy for each call, because the step writes in place and the next form must start
    // from the same boards.
    std::vector<game::Board> boards = start;
    // Statuses are written with a stride of 2. The 0xEE bytes in between must survive, which shows
    // that the kernel writes nothing between its outputs.
    std::vector<unsigned char> statuses(2 * count, 0xEE);
    batch::step_boards(boards.data(), count,
                       {columns[0].column, columns[1].column, columns[2].column, columns[3].column, columns[4].column},
                       {statuses.data(), 2});
    for (std::size_t i = 0; i < count; ++i) {
        FUZZ_CHECK(statuses[2 * i] == expected.statuses[i]);
        FUZZ_CHECK(statuses[2 * i + 1] == 0xEE);
        FUZZ_CHECK(boards[i].cells == expected.boards[i].cells);
    }
    std::vector<unsigned char> masks(count * batch::kMaskBytesPerBoard);
    batch::legal_move_masks(start.data(), count,
                            {reinterpret_cast<const unsigned char*>(players.data()), 1, batch::IntegerType::I8, false},
                            masks.data());
    FUZZ_CHECK(masks == expected.masks);
}

}  // namespace

// The bytes of the input are used up in the order of the draws below, so adding or moving a draw
// changes what a saved input means. An exhausted provider gives the lowest value of a range and
// false, hence an empty input still tests one board.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(1, kMaxBoards);
    const std::vector<game::Board> start = make_boards(input, count);
    std::array<Column, 5> columns;
    // Half the time one type for all: the step reads such columns in a loop of its own.
    const std::size_t shared_type =
        input.ConsumeBool() ? input.ConsumeIntegralInRange<std::size_t>(0, std::size(kTypes) - 1) : kAnyType;
    // Small values in and around the ranges most of the time, any bits otherwise.
    for (Column& column : columns) column = make_column(input, count, shared_type, -3, 10);
    // Drawn apart from columns[0], which can hold values other than 1 and 2; the masks, planes and
    // can_change are checked for real players only.
    std::vector<std::int8_t> players(count);
    for (auto& player : players) player = input.ConsumeBool() ? 2 : 1;

    // Worked out once, ahead of the loop, since the expected results are the same for every form.
    const Expected expected = expected_of(start, columns, players);
    for (std::size_t i = 0; i < batch::kKernelFormCount; ++i) {
        const auto form = static_cast<batch::KernelForm>(i);
        if (!batch::machine_runs(form)) continue;
        // The chosen form stays in force for the kernel calls that follow, so it must be set
        // before check_kernels runs.
        batch::use_kernel_form(form);
        check_kernels(start, columns, players, expected);
    }

    // Planes in both value types, float32 ones at any alignment; counts; and
    // can_change against the grow and every move, by the one-board rules.
    const batch::IntegerColumn player_column{reinterpret_cast<const unsigned char*>(players.data()), 1,
                                             batch::IntegerType::I8, false};
    // Boards grown by their player leave that player nothing to change; some
    // get one cell set to any byte afterwards.
    std::vector<game::Board> observed = start;
    for (std::size_t i = 0; i < count; ++i) {
        if (!input.ConsumeBool()) continue;
        game::grow_lily_pads(observed[i], game::frog_of(players[i]));
        if (input.ConsumeBool()) {
            // The byte may be a code that no plane stands for; such a cell must then be 0 in every
            // plane.
            observed[i].cells[input.ConsumeIntegralInRange<std::size_t>(0, game::kCellCount - 1)] =
                static_cast<game::Cell>(input.ConsumeIntegral<std::uint8_t>());
        }
    }
    // Shifts the float planes by 0 to 3 bytes, so they are kept in a byte vector and each value is
    // read back with memcpy rather than through a float pointer.
    const std::size_t offset = input.ConsumeIntegralInRange<std::size_t>(0, 3);
    std::vector<unsigned char> float_planes(offset + count * batch::kPlaneValuesPerBoard * 4);
    std::vector<unsigned char> byte_planes(count * batch::kPlaneValuesPerBoard);
    batch::observation_planes(observed.data(), count, player_column, batch::PlaneValue::Float32,
                              float_planes.data() + offset);
    batch::observation_planes(observed.data(), count, player_column, batch::PlaneValue::Byte, byte_planes.data());
    std::vector<unsigned char> counts(count * batch::kCodeCount * 4);
    batch::cell_counts(observed.data(), count, counts.data());
    // can_change in every form this machine runs, against the one-board rules below.
    std::vector<std::vector<unsigned char>> changeable_by_form;
    for (std::size_t i = 0; i < batch::kKernelFormCount; ++i) {
        const auto form = static_cast<batch::KernelForm>(i);
        if (!batch::machine_runs(form)) continue;
        batch::use_kernel_form(form);
        // Two bytes a board again, the second one a guard that must keep its 0xEE.
        changeable_by_form.emplace_back(2 * count, 0xEE);
        batch::changeable_boards(observed.data(), count, player_column, changeable_by_form.back().data(), 2);
    }
    for (std::size_t i = 0; i < count; ++i) {
        const auto own = static_cast<std::uint8_t>(game::frog_of(players[i]));
        // Planes are relative to the player: own frogs, the other's, then codes 2 and 3. With own
        // = 1 the codes are 1, 0, 2, 3; the subtraction relies on the two frogs being 0 and 1.
        const std::uint8_t codes[batch::kPlaneCount] = {own, static_cast<std::uint8_t>(1 - own), 2, 3};
        for (std::size_t plane = 0; plane < batch::kPlaneCount; ++plane) {
            for (std::size_t cell = 0; cell < game::kCellCount; ++cell) {
                const bool holds = static_cast<std::uint8_t>(observed[i].cells[cell]) == codes[plane];
                // Board 1, plane 2, cell 5 is value (1 * 4 + 2) * 64 + 5 = 389, which starts at
                // byte 1556 of the float planes, after the offset.
                const std::size_t at = (i * batch::kPlaneCount + plane) * game::kCellCount + cell;
                float value;
                std::memcpy(&value, float_planes.data() + offset + 4 * at, sizeof value);
                FUZZ_CHECK(value == (holds ? 1.0f : 0.0f));
                FUZZ_CHECK(byte_planes[at] == (holds ? 1 : 0));
            }
        }
        for (std::size_t code = 0; code < batch::kCodeCount; ++code) {
            std::int32_t held = 0;
            // A cell whose byte is kCodeCount or more is counted under no code, so the counts of a
            // board can add up to less than its cells.
            for (game::Cell cell : observed[i].cells) held += static_cast<std::size_t>(cell) == code ? 1 : 0;
            std::int32_t counted;
            std::memcpy(&counted, counts.data() + 4 * (i * batch::kCodeCount + code), sizeof counted);
            FUZZ_CHECK(counted == held);
        }
        // Grow and each move are tried on separate copies of the observed board, so that no trial
        // sees the changes of another.
        game::Board grown = observed[i];
        game::grow_lily_pads(grown, game::frog_of(players[i]));
        bool any_move = false;
        for (int cell = 0; cell < static_cast<int>(game::kCellCount); ++cell) {
            for (int dir = 0; dir < game::kDirectionCount; ++dir) {
                game::Board moved = observed[i];
                game::move_frog(moved, game::frog_of(players[i]), cell / 8, cell % 8, static_cast<game::Direction>(dir));
                any_move = any_move || moved.cells != observed[i].cells;
            }
        }
        for (const std::vector<unsigned char>& changeable : changeable_by_form) {
            // The conditional covers the whole `||`: 1 is expected if the grow or at least one
            // move changes the board, and 0 only if none of them does.
            FUZZ_CHECK(changeable[2 * i] == (grown.cells != observed[i].cells || any_move ? 1 : 0));
            FUZZ_CHECK(changeable[2 * i + 1] == 0xEE);
        }
    }
    return 0;
}
