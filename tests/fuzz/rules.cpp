// The grow sweep, the move and the whole step on arbitrary boards and
// arguments, against a plain reference written from the rules.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "check.h"
#include "game/rules/board.h"
#include "game/rules/rules.h"
#include "game/timed_step.h"

namespace {

namespace game = quorvels::game;
using Cells = std::array<std::uint8_t, game::kCellCount>;

// Cell codes as raw bytes. Codes 0 and 1 are the frogs of players 1 and 2 (player - 1 below), so 3
// is the highest valid code.
constexpr std::uint8_t kLilyPad = 2;
constexpr std::uint8_t kEmpty = 3;
// Indexed together by dir, and in the order of game::Direction's values, since the target casts
// the same number to it. For example, dir 5 is (-1, +1): one row up, one column right.
constexpr int kRowOffsets[8] = {-1, +1, 0, 0, -1, -1, +1, +1};
constexpr int kColOffsets[8] = {0, 0, -1, +1, -1, +1, -1, +1};

bool inside(int row, int col) { return row >= 0 && row < 8 && col >= 0 && col < 8; }

// Works in place, so the ascending scan order is part of the result: a frog overwritten by an
// earlier one no longer spreads. With frogs only at cells 0 and 1, cell 0 turns 1, 8 and 9 into
// pads, and cells 2 and 10 stay as they were.
void reference_grow(Cells& cells, std::uint8_t frog) {
    for (int i = 0; i < 64; ++i) {
        if (cells[static_cast<std::size_t>(i)] != frog) continue;
        for (int dr = -1; dr <= 1; ++dr) {
            for (int dc = -1; dc <= 1; ++dc) {
                const int r = i / 8 + dr;
                const int c = i % 8 + dc;
                if ((dr != 0 || dc != 0) && inside(r, c)) cells[static_cast<std::size_t>(r * 8 + c)] = kLilyPad;
            }
        }
    }
}

// The source cell keeps its frog, so a successful move changes one cell. The arguments must
// already be in range, because they index the arrays unchecked.
void reference_move(Cells& cells, std::uint8_t frog, int row, int col, int dir) {
    const int r = row + kRowOffsets[dir];
    const int c = col + kColOffsets[dir];
    // The target must be tested as row and column before it becomes an index: from row 0, column
    // 7, dir 3 gives column 8, and index 8 would be row 1, column 0.
    if (cells[static_cast<std::size_t>(row * 8 + col)] != frog || !inside(r, c)) return;
    std::uint8_t& target = cells[static_cast<std::size_t>(r * 8 + c)];
    if (target == kEmpty) target = frog;
}

// The first bad argument decides the message: player 0 with row 9 reports the player.
std::optional<std::string_view> reference_range_error(int player, int row, int col, int dir) {
    if (player != 1 && player != 2) return "player not in range";
    if (row < 0 || row > 7) return "row not in range";
    if (col < 0 || col > 7) return "col not in range";
    if (dir < 0 || dir > 7) return "dir not in range";
    return std::nullopt;
}

Cells cells_of(const game::Board& board) {
    Cells cells;
    for (std::size_t i = 0; i < game::kCellCount; ++i) cells[i] = static_cast<std::uint8_t>(board.cells[i]);
    return cells;
}

// Every cell holds a code 0..3, and a changed cell holds one of the codes
// that the action may write.
void check_writes(const Cells& before, const Cells& after, std::uint8_t frog, bool grow) {
    int changed = 0;
    for (std::size_t i = 0; i < game::kCellCount; ++i) {
        FUZZ_CHECK(after[i] <= kEmpty);
        if (after[i] == before[i]) continue;
        ++changed;
        FUZZ_CHECK(after[i] == (grow ? kLilyPad : frog));
    }
    if (!grow) FUZZ_CHECK(changed <= 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    game::GameRecord record;
    record.flag = 0;
    // Once the input runs out the provider yields 0, so a short input fills the remaining cells
    // with code 0.
    for (game::Cell& cell : record.board.cells)
        cell = static_cast<game::Cell>(input.ConsumeIntegral<std::uint8_t>() % 4);
    const Cells start = cells_of(record.board);

    // The two rules on their own, with arguments in range.
    const int player = input.ConsumeBool() ? 2 : 1;
    const auto frog = static_cast<std::uint8_t>(player - 1);
    const int row = input.ConsumeIntegralInRange(0, 7);
    const int col = input.ConsumeIntegralInRange(0, 7);
    const int dir = input.ConsumeIntegralInRange(0, 7);

    // Each rule runs on a copy, so the whole step below still begins from the same start board.
    game::Board grown = record.board;
    game::grow_lily_pads(grown, game::frog_of(player));
    Cells expected = start;
    reference_grow(expected, frog);
    FUZZ_CHECK(cells_of(grown) == expected);
    check_writes(start, expected, frog, true);

    game::Board moved = record.board;
    game::move_frog(moved, game::frog_of(player), row, col, static_cast<game::Direction>(dir));
    expected = start;
    reference_move(expected, frog, row, col, dir);
    FUZZ_CHECK(cells_of(moved) == expected);
    check_writes(start, expected, frog, false);

    // The whole step with any signed 8-bit arguments (its line goes to descriptor 1).
    const auto values = input.ConsumeBytes<std::uint8_t>(4);
    // ConsumeBytes returns fewer bytes when the input is short, and a() reads indices 0 to 3.
    if (values.size() < 4) return 0;
    // Byte 255 becomes -1, so negative arguments are tried too.
    const auto a = [&](std::size_t i) { return static_cast<std::int8_t>(values[i]); };
    const bool grow = input.ConsumeBool();
    std::optional<game::RangeError> rejected = game::timed_step(record, a(0), a(1), a(2), a(3), grow);
    std::optional<std::string_view> expected_error = reference_range_error(a(0), a(1), a(2), a(3));
    FUZZ_CHECK(rejected.has_value() == expected_error.has_value());
    // A rejected step must leave the board as it was, so expected stays at start in that case.
    expected = start;
    if (rejected) {
        FUZZ_CHECK(rejected->message == *expected_error);
    } else if (grow) {
        // Only accepted arguments get here, so a(0) - 1 is 0 or 1.
        reference_grow(expected, static_cast<std::uint8_t>(a(0) - 1));
    } else {
        reference_move(expected, static_cast<std::uint8_t>(a(0) - 1), a(1), a(2), a(3));
    }
    FUZZ_CHECK(cells_of(record.board) == expected);
    FUZZ_CHECK(record.flag == 0);
    return 0;
}
