#include "game/batch/observations.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "game/batch/byte_vectors.h"
#include "game/batch/kernel_forms.h"
#include "game/batch/move_bits.h"
#include "game/batch/player_frogs.h"
#include "game/batch/row_masks.h"

namespace quorvels::game::batch {
namespace {

constexpr std::uint32_t kFloatOne = std::bit_cast<std::uint32_t>(1.0f);
static_assert(std::bit_cast<std::uint32_t>(0.0f) == 0);

// The loops below run over a local copy of the board's cells: their stores
// could otherwise alias the cells, and the compiler would not vectorise them.
using Cells = std::array<std::uint8_t, kCellCount>;

Cells cells_of(const Board& board) noexcept {
    Cells cells;
    std::memcpy(cells.data(), board.cells.data(), sizeof cells);
    return cells;
}

template <class Value>
[[gnu::always_inline]] inline void write_planes(const Cells& cells, std::uint8_t own, Value one,
                                                Value* __restrict out) noexcept {
    const std::array<std::uint8_t, kPlaneCount> codes = {own, static_cast<std::uint8_t>(own ^ 1u),
                                                         static_cast<std::uint8_t>(Cell::LilyPad),
                                                         static_cast<std::uint8_t>(Cell::Empty)};
    for (std::size_t plane = 0; plane < kPlaneCount; ++plane) {
        const std::uint8_t code = codes[plane];
        Value* to = out + plane * kCellCount;
        for (std::size_t c = 0; c < kCellCount; ++c) to[c] = cells[c] == code ? one : Value{0};
    }
}

// Float planes are written as their bit patterns, straight into `out` when it
// is aligned for them and through a local block when it is not.
void float_planes(const Board& board, std::uint8_t own, unsigned char* out) noexcept {
    const Cells cells = cells_of(board);
    if (reinterpret_cast<std::uintptr_t>(out) % alignof(std::uint32_t) == 0) {
        write_planes<std::uint32_t>(cells, own, kFloatOne, reinterpret_cast<std::uint32_t*>(out));
        return;
    }
    std::array<std::uint32_t, kPlaneValuesPerBoard> block;
    write_planes<std::uint32_t>(cells, own, kFloatOne, block.data());
    std::memcpy(out, block.data(), sizeof block);
}

void byte_planes(const Board& board, std::uint8_t own, unsigned char* out) noexcept {
    write_planes<std::uint8_t>(cells_of(board), own, 1, out);
}

// A board as four vectors of sixteen cells.
using Quarters = std::array<Bytes16, kCellCount / sizeof(Bytes16)>;

[[gnu::always_inline]] inline Quarters quarters_of(const Board& board) noexcept {
    Quarters quarters;
    for (std::size_t q = 0; q < quarters.size(); ++q) {
        std::memcpy(&quarters[q], board.cells.data() + q * sizeof(Bytes16), sizeof(Bytes16));
    }
    return quarters;
}

// The number of cells equal to `code`. The compare gives 0xFF (minus one) for
// each, so each byte lane of the negated sum counts its four cells, at most
// 4; the two halves' lanes then hold at most 8, and their products below
// never carry from one byte into the next.
[[gnu::always_inline]] inline std::int32_t cells_holding(const Quarters& cells, std::uint8_t code) noexcept {
    const Bytes16 minus = (static_cast<Bytes16>(cells[0] == code) + static_cast<Bytes16>(cells[1] == code)) +
                          (static_cast<Bytes16>(cells[2] == code) + static_cast<Bytes16>(cells[3] == code));
    const auto lanes = reinterpret_cast<Words2>(Bytes16{} - minus);
    // The eight bytes' sum lands in the top byte.
    return static_cast<std::int32_t>(((lanes[0] + lanes[1]) * kEveryByte) >> 56);
}

}  // namespace

void observation_planes(const Board* boards, std::size_t count, const IntegerColumn& players, PlaneValue value,
                        unsigned char* out) noexcept {
    if (value == PlaneValue::Float32) {
        for_each_frog(players, count, [&](std::size_t i, Cell frog) {
            float_planes(boards[i], static_cast<std::uint8_t>(frog), out + i * kPlaneValuesPerBoard * sizeof(float));
        });
    } else {
        for_each_frog(players, count, [&](std::size_t i, Cell frog) {
            byte_planes(boards[i], static_cast<std::uint8_t>(frog), out + i * kPlaneValuesPerBoard);
        });
    }
}

void cell_counts(const Board* boards, std::size_t count, unsigned char* out) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        const Quarters cells = quarters_of(boards[i]);
        const std::array<std::int32_t, kCodeCount> counts = {cells_holding(cells, 0), cells_holding(cells, 1),
                                                             cells_holding(cells, 2), cells_holding(cells, 3)};
        std::memcpy(out + i * sizeof counts, counts.data(), sizeof counts);
    }
}

namespace {

struct ChangeableBoards {
    template <KernelForm kForm>
    [[gnu::always_inline]] static void run(const Board* boards, std::size_t count, const IntegerColumn& players,
                                           unsigned char* out, std::ptrdiff_t stride) noexcept {
        for_each_frog(players, count, [&](std::size_t i, Cell frog) __attribute__((always_inline)) {
            out[static_cast<std::ptrdiff_t>(i) * stride] = can_change<kForm>(boards[i], frog) ? 1 : 0;
        });
    }
};

}  // namespace

ChangeableKernel* changeable_kernel(KernelForm form) noexcept {
    return form_entry<ChangeableBoards, ChangeableKernel>(form);
}

void changeable_boards(const Board* boards, std::size_t count, const IntegerColumn& players, unsigned char* out,
                       std::ptrdiff_t stride) noexcept {
    run_time_kernels().changeable_boards(boards, count, players, out, stride);
}

}  // namespace quorvels::game::batch
