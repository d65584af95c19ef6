#include "game/batch/batch_step.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

#include "game/batch/actions.h"
#include "game/batch/grow_masks.h"
#include "game/rules/direction.h"

namespace quorvels::game::batch {
namespace {

// Arguments of the types without a loop of their own are narrowed a chunk at
// a time into the frame, so the loop over the boards still allocates nothing.
constexpr std::size_t kChunk = 16 * kGrowBlock;

// The loop's two lookups in one object, so that one register addresses both.
constexpr unsigned kOffBoard = 64;
struct StepTables {
    // Indexed by the failing checks, bit k for check k (player, row, col, dir):
    // the status, 1 + the first of them.
    std::array<std::uint8_t, 16> status;
    // Indexed by 64 * dir + cell: the target cell of the move, or kOffBoard
    // with the cell itself where the target would leave the board.
    std::array<std::uint8_t, kDirectionCount * kCellCount> target;
};

constexpr StepTables kStepTables = [] {
    StepTables tables{};
    for (unsigned failures = 1; failures < tables.status.size(); ++failures) {
        tables.status[failures] = static_cast<std::uint8_t>(1 + __builtin_ctz(failures));
    }
    for (std::size_t d = 0; d < kDirectionCount; ++d) {
        const Offset step = kDirectionOffsets[d];
        for (int row = 0; row < kBoardSide; ++row) {
            for (int col = 0; col < kBoardSide; ++col) {
                const std::size_t cell = Board::index(row, col);
                tables.target[d * kCellCount + cell] = static_cast<std::uint8_t>(
                    on_board(row + step.row, col + step.col) ? Board::index(row + step.row, col + step.col)
                                                             : kOffBoard | cell);
            }
        }
    }
    return tables;
}();

// One action, as unsigned values of the caller's width: a negative value is
// then a large one and fails its range check as it is.
template <class U>
struct Action {
    U player;
    U row;
    U col;
    U dir;
    bool grow;
};

// The statuses of a reader's failing checks: its own table, or step's.
template <class Reader>
constexpr const std::array<std::uint8_t, 16>& status_table_of() noexcept {
    if constexpr (requires { typename Reader::Statuses; }) {
        return Reader::Statuses::kTable;
    } else {
        return kStepTables.status;
    }
}

// The range checks of one action: writes its status (from the table of
// Reader) and returns 0 when it passes them all. `frog` is then its frog.
template <class U, class Reader>
[[gnu::always_inline]] inline unsigned check(const Action<U>& action, unsigned char* status,
                                             std::uint8_t& frog) noexcept {
    const U player_offset = static_cast<U>(action.player - U{1});
    frog = static_cast<std::uint8_t>(player_offset);
    // Nonzero exactly when a check fails: callers mostly pass valid actions,
    // so this branch is taken rarely, and the exact failures are worked out
    // only then.
    if (__builtin_expect(((player_offset >> 1) | ((action.row | action.col | action.dir) >> 3)) != 0, 0)) {
        // Sums of distinct bits: the compiler folds them into address arithmetic.
        const unsigned failures = static_cast<unsigned>(player_offset > 1) + 2 * static_cast<unsigned>(action.row > 7) +
                                  4 * static_cast<unsigned>(action.col > 7) + 8 * static_cast<unsigned>(action.dir > 7);
        *status = status_table_of<Reader>()[failures];
        return failures;
    }
    *status = status_table_of<Reader>()[0];
    return 0;
}

// The checks and a move on one board without a branch on the cells, and on
// the values only where a check fails: on random boards and moves every
// branch on whether the move applies would be a coin flip.
// The target cell is written whatever happens, with its own value unless the
// move applies; values out of range are wrapped onto this board for the reads
// and the write, and their failure drops the move. Returns whether the board
// grows instead; `frog` is its frog then.
template <class U, class Reader>
[[gnu::always_inline]] inline bool check_and_move(Board& board, const Action<U>& action, unsigned char* status,
                                                  std::uint8_t& frog) noexcept {
    const unsigned failures = check<U, Reader>(action, status, frog);
    const auto move =
        static_cast<std::size_t>((action.dir << 6) + (action.row << 3) + action.col) & (kStepTables.target.size() - 1);
    const unsigned target = kStepTables.target[move];
    auto* cells = reinterpret_cast<unsigned char*>(board.cells.data());
    unsigned char* target_cell = cells + (target & (kCellCount - 1));
    const unsigned char before = *target_cell;
    // Zero exactly when the move applies.
    const unsigned blocked = failures | static_cast<unsigned>(action.grow) | (target & kOffBoard) |
                             static_cast<unsigned>(cells[move & (kCellCount - 1)] ^ frog) |
                             static_cast<unsigned>(before ^ static_cast<unsigned char>(Cell::Empty));
    // A select written as a mask: as a conditional the compiler may make it a branch.
    const unsigned applies = 0u - static_cast<unsigned>(blocked == 0);
    *target_cell = static_cast<unsigned char>(before ^ ((before ^ frog) & applies));
    return (failures == 0) & action.grow;
}

// Boards that grow wait in a ring, in their order, and grow sixteen at a
// time, so that a batch of mixed actions grows full blocks of boards. Each
// board writes its slot, and only one that grows takes it. Grows are taken
// out sixteen at a time from a multiple of sixteen, so a block never wraps;
// at most 47 wait (see step_in_blocks).
constexpr std::size_t kRing = 4 * kGrowBlock;

// Boards [0, count) with the actions that `actions` yields in order: the
// checks and moves board by board, and the grows sixteen boards together.
// After a block of sixteen boards where every board grew, the next one is
// first only checked, on the bet that it grows throughout too, which spares
// its moves; if it does not, the block is stepped as any other (checking
// writes nothing but the statuses, which stepping writes again).
// Boards grow only once a whole block of boards was stepped after them:
// their last byte stores have then left the store buffer, where the wide
// loads of the grow would wait for them.
template <class U, class Reader>
[[gnu::always_inline]] inline void step_in_blocks(Board* boards, std::size_t count, unsigned char* status,
                                                  std::ptrdiff_t status_stride, Reader actions) noexcept {
    std::array<Board*, kRing> waiting;
    std::array<std::uint8_t, kRing> frogs;
    // Grows taken into the ring, and grown; the ring holds [grown, taken).
    std::size_t taken = 0;
    std::size_t grown = 0;
    const auto grow = [&](std::size_t size) noexcept {
        const std::size_t slot = grown % kRing;
        grow_lily_pads_in_block(waiting.data() + slot, frogs.data() + slot, size);
        grown += size;
    };
    bool all_grew = false;
    // One block of boards; with kAhead, the boards of the next block are
    // asked for from memory a block ahead: their rows are read and written at
    // random places the prefetchers of the machine do not run ahead of.
    const auto step_block = [&]<bool kAhead>(std::bool_constant<kAhead>, Board* block, std::size_t size) noexcept {
        const std::size_t taken_before = taken;
        // Each board of the block waits in the ring, and is taken when it
        // grows; kMove steps the board, without it the action is only checked.
        const auto take_block = [&]<bool kMove>(std::bool_constant<kMove>) noexcept {
            for (std::size_t i = 0; i < size; ++i, status += status_stride) {
                const Action<U> action = actions.next();
                std::uint8_t frog;
                if constexpr (kAhead) __builtin_prefetch(block + i + kGrowBlock, 1);
                const std::size_t slot = taken % kRing;
                waiting[slot] = block + i;
                if constexpr (kMove) {
                    taken += check_and_move<U, Reader>(block[i], action, status, frog);
                } else {
                    taken += static_cast<std::size_t>((check<U, Reader>(action, status, frog) == 0) & action.grow);
                }
                frogs[slot] = frog;
            }
        };
        if (all_grew) {
            const Reader block_actions = actions;
            unsigned char* const block_status = status;
            take_block(std::false_type{});
            if (taken - taken_before != size) {
                actions = block_actions;
                status = block_status;
                taken = taken_before;
                all_grew = false;
            }
        }
        if (!all_grew) {
            take_block(std::true_type{});
            all_grew = taken - taken_before == size;
        }
    };
    for (std::size_t first = 0; first < count; first += kGrowBlock) {
        // Before the block: fewer than 32 wait, so the block's 16 fit.
        const std::size_t taken_before = taken;
        if (first + 2 * kGrowBlock <= count) {
            step_block(std::true_type{}, boards + first, kGrowBlock);
        } else {
            step_block(std::false_type{}, boards + first, std::min(kGrowBlock, count - first));
        }
        // The boards taken before this block have a block behind them; fewer
        // than 16 of them are left waiting.
        if (taken_before - grown >= kGrowBlock) grow(kGrowBlock);
    }
    while (grown < taken) grow(std::min(kGrowBlock, taken - grown));
}

template <class T>
T load(const unsigned char* at) noexcept {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// How the callers' columns lie: each with its own stride; with one stride
// (columns of one array, or of arrays of one shape); or the five values of an
// action side by side in one row, as in an (n, 5) array of one type.
enum class Layout { OwnStrides, SharedStride, ActionRows };

// The usual call (columns of one integer array, or single values, and grow of
// their type or bool) reads the values straight from the callers' memory; the
// fewer pointers the loop walks, the more registers it keeps for the work.
// Readers are copied to go back over a block.
template <class T, class Grow>
struct ActionRowsReader {
    using U = std::make_unsigned_t<T>;
    const unsigned char* at;
    std::ptrdiff_t stride;

    Action<U> next() noexcept {
        const Action<U> action{load<U>(at), load<U>(at + sizeof(T)), load<U>(at + 2 * sizeof(T)),
                               load<U>(at + 3 * sizeof(T)), load<Grow>(at + 4 * sizeof(T)) != 0};
        at += stride;
        return action;
    }
};

template <class T, class Grow>
struct SharedStrideReader {
    using U = std::make_unsigned_t<T>;
    const unsigned char* player;
    const unsigned char* row;
    const unsigned char* col;
    const unsigned char* dir;
    const unsigned char* grow;
    std::ptrdiff_t stride;
    std::ptrdiff_t at = 0;

    Action<U> next() noexcept {
        const Action<U> action{load<U>(player + at), load<U>(row + at), load<U>(col + at), load<U>(dir + at),
                               load<Grow>(grow + at) != 0};
        at += stride;
        return action;
    }
};

template <class T, class Grow>
struct OwnStridesReader {
    using U = std::make_unsigned_t<T>;
    IntegerColumn player;
    IntegerColumn row;
    IntegerColumn col;
    IntegerColumn dir;
    IntegerColumn grow;

    Action<U> next() noexcept {
        const Action<U> action{load<U>(player.data), load<U>(row.data), load<U>(col.data), load<U>(dir.data),
                               load<Grow>(grow.data) != 0};
        for (IntegerColumn* column : {&player, &row, &col, &dir, &grow}) column->data += column->stride;
        return action;
    }
};

// The readers go by value: their pointers stay in registers, where the byte
// stores to the boards, which may alias anything in memory, cannot force a reload.
template <class T, class Grow, Layout kLayout>
void step_native(Board* boards, std::size_t count, const ActionColumns& actions, StatusColumn statuses) noexcept {
    using U = std::make_unsigned_t<T>;
    if constexpr (kLayout == Layout::ActionRows) {
        step_in_blocks<U>(boards, count, statuses.data, statuses.stride,
                          ActionRowsReader<T, Grow>{actions.player.data, actions.player.stride});
    } else if constexpr (kLayout == Layout::SharedStride) {
        step_in_blocks<U>(boards, count, statuses.data, statuses.stride,
                          SharedStrideReader<T, Grow>{actions.player.data, actions.row.data, actions.col.data,
                                                      actions.dir.data, actions.grow.data, actions.player.stride});
    } else {
        step_in_blocks<U>(
            boards, count, statuses.data, statuses.stride,
            OwnStridesReader<T, Grow>{actions.player, actions.row, actions.col, actions.dir, actions.grow});
    }
}

template <class T, class Grow>
void step_native(Board* boards, std::size_t count, const ActionColumns& actions, StatusColumn statuses) noexcept {
    const std::ptrdiff_t stride = actions.player.stride;
    if (actions.row.stride != stride || actions.col.stride != stride || actions.dir.stride != stride ||
        actions.grow.stride != stride) {
        step_native<T, Grow, Layout::OwnStrides>(boards, count, actions, statuses);
        return;
    }
    const unsigned char* player = actions.player.data;
    if constexpr (std::is_same_v<T, Grow>) {
        if (actions.row.data == player + sizeof(T) && actions.col.data == player + 2 * sizeof(T) &&
            actions.dir.data == player + 3 * sizeof(T) && actions.grow.data == player + 4 * sizeof(T)) {
            step_native<T, Grow, Layout::ActionRows>(boards, count, actions, statuses);
            return;
        }
    }
    step_native<T, Grow, Layout::SharedStride>(boards, count, actions, statuses);
}

template <class T>
bool step_if_native(IntegerType type, Board* boards, std::size_t count, const ActionColumns& actions,
                    StatusColumn statuses) noexcept {
    for (const IntegerColumn* column : {&actions.player, &actions.row, &actions.col, &actions.dir}) {
        if (column->type != type || column->byte_swapped) return false;
    }
    if (actions.grow.byte_swapped) return false;
    if (actions.grow.type == type) {
        step_native<T, T>(boards, count, actions, statuses);
    } else if (actions.grow.type == IntegerType::U8) {
        step_native<T, std::uint8_t>(boards, count, actions, statuses);
    } else {
        return false;
    }
    return true;
}

// Values narrowed to bytes (narrow_to_side), one array each.
struct NarrowedReader {
    const std::int8_t* player;
    const std::int8_t* row;
    const std::int8_t* col;
    const std::int8_t* dir;
    const std::uint8_t* grow;
    std::size_t at = 0;

    Action<std::uint8_t> next() noexcept {
        const Action<std::uint8_t> action{static_cast<std::uint8_t>(player[at]), static_cast<std::uint8_t>(row[at]),
                                          static_cast<std::uint8_t>(col[at]), static_cast<std::uint8_t>(dir[at]),
                                          grow[at] != 0};
        ++at;
        return action;
    }
};

// The narrowed chunks of a batch, filled by `narrow(first, size, chunk)`.
struct NarrowedChunk {
    std::array<std::int8_t, kChunk> player;
    std::array<std::int8_t, kChunk> row;
    std::array<std::int8_t, kChunk> col;
    std::array<std::int8_t, kChunk> dir;
    std::array<std::uint8_t, kChunk> grow;
    std::array<std::uint8_t, kChunk> taken;  // zero where `where` leaves the board out
};

// A board left out gets player 0: it fails the first check, so it is not
// touched, and its status is rewritten afterwards.
template <class Narrow>
void step_narrowed(Board* boards, std::size_t count, const IntegerColumn* where, StatusColumn statuses,
                   Narrow&& narrow) noexcept {
    NarrowedChunk chunk;
    unsigned char* status = statuses.data;
    const std::ptrdiff_t status_stride = statuses.stride;
    for (std::size_t first = 0; first < count; first += kChunk) {
        const std::size_t size = std::min(kChunk, count - first);
        narrow(first, size, chunk);
        if (where != nullptr) {
            read_truth(*where, first, size, chunk.taken.data());
            for (std::size_t i = 0; i < size; ++i) chunk.player[i] = chunk.taken[i] != 0 ? chunk.player[i] : 0;
        }
        step_in_blocks<std::uint8_t>(boards + first, size, status, status_stride,
                                     NarrowedReader{chunk.player.data(), chunk.row.data(), chunk.col.data(),
                                                    chunk.dir.data(), chunk.grow.data()});
        if (where != nullptr) {
            for (std::size_t i = 0; i < size; ++i) {
                if (chunk.taken[i] == 0) status[static_cast<std::ptrdiff_t>(i) * status_stride] = kSkippedStatus;
            }
        }
        status += static_cast<std::ptrdiff_t>(size) * status_stride;
    }
}

void step_chunked(Board* boards, std::size_t count, const ActionColumns& actions, const IntegerColumn* where,
                  StatusColumn statuses) noexcept {
    step_narrowed(boards, count, where, statuses, [&](std::size_t first, std::size_t size, NarrowedChunk& chunk) {
        narrow_to_side(actions.player, first, size, chunk.player.data());
        narrow_to_side(actions.row, first, size, chunk.row.data());
        narrow_to_side(actions.col, first, size, chunk.col.data());
        narrow_to_side(actions.dir, first, size, chunk.dir.data());
        read_truth(actions.grow, first, size, chunk.grow.data());
    });
}

void step_chunked(Board* boards, std::size_t count, const ActionColumns& actions, StatusColumn statuses) noexcept {
    step_chunked(boards, count, actions, nullptr, statuses);
}

// An action id as the checks of step see it: a bad id (outside 0 to 512,
// negative ones included) gets a row of 8 or more, which fails the row check
// and leaves the board untouched; no valid id fails that check, so its status
// is reported as kBadActionStatus.
template <class U>
constexpr Action<U> id_action(U player, std::uint64_t id) noexcept {
    const bool grow = id == static_cast<std::uint64_t>(kGrowAction);
    // id >> 6 is the row of a move, 8 for the grow (which takes row 0) and at
    // least 8 for every bad id.
    return {player, static_cast<U>((id >> 6) ^ (std::uint64_t{grow} << 3)), static_cast<U>((id >> 3) & 7u),
            static_cast<U>(id & 7u), grow};
}

template <class T>
constexpr std::uint64_t widened(T value) noexcept {
    // Sign-extended: a negative id is a large one, out of range as it is.
    if constexpr (std::is_signed_v<T>) {
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
    } else {
        return value;
    }
}

// The status of a failing row check.
constexpr auto kRowStatus = static_cast<std::uint8_t>(failed_check_status(RangeCheck::Row));

// The statuses of step, with a failing row check (a bad id, see id_action)
// reported as kBadActionStatus.
constexpr std::array<std::uint8_t, 16> kIdStatus = [] {
    std::array<std::uint8_t, 16> table = kStepTables.status;
    for (std::uint8_t& status : table) {
        if (status == kRowStatus) status = static_cast<std::uint8_t>(kBadActionStatus);
    }
    return table;
}();

struct IdStatuses {
    static constexpr const std::array<std::uint8_t, 16>& kTable = kIdStatus;
};

template <class P, class A>
struct IdReader {
    using Statuses = IdStatuses;
    const unsigned char* player;
    std::ptrdiff_t player_stride;
    const unsigned char* id;
    std::ptrdiff_t id_stride;

    Action<std::uint64_t> next() noexcept {
        const Action<std::uint64_t> action = id_action(widened(load<P>(player)), widened(load<A>(id)));
        player += player_stride;
        id += id_stride;
        return action;
    }
};

// Values 0 to 512 of [first, first + count) as they are, every other -1.
void narrow_to_id(const IntegerColumn& column, std::size_t first, std::size_t count, std::int16_t* out) noexcept {
    const unsigned char* at = column.data + static_cast<std::ptrdiff_t>(first) * column.stride;
    const auto narrowed = [&]<class T>() noexcept {
        for (std::size_t i = 0; i < count; ++i, at += column.stride) {
            const std::uint64_t value = widened(load<T>(at));
            out[i] =
                value <= static_cast<std::uint64_t>(kGrowAction) ? static_cast<std::int16_t>(value) : std::int16_t{-1};
        }
    };
    if (column.byte_swapped) {
        for (std::size_t i = 0; i < count; ++i) {
            const WideInteger value = read_wide(column, first + i);
            const bool in_range = (value.is_signed ? static_cast<std::int64_t>(value.bits) >= 0 : true) &&
                                  value.bits <= static_cast<std::uint64_t>(kGrowAction);
            out[i] = in_range ? static_cast<std::int16_t>(value.bits) : std::int16_t{-1};
        }
        return;
    }
    switch (column.type) {
        case IntegerType::I8: return narrowed.template operator()<std::int8_t>();
        case IntegerType::U8: return narrowed.template operator()<std::uint8_t>();
        case IntegerType::I16: return narrowed.template operator()<std::int16_t>();
        case IntegerType::U16: return narrowed.template operator()<std::uint16_t>();
        case IntegerType::I32: return narrowed.template operator()<std::int32_t>();
        case IntegerType::U32: return narrowed.template operator()<std::uint32_t>();
        case IntegerType::I64: return narrowed.template operator()<std::int64_t>();
        case IntegerType::U64: return narrowed.template operator()<std::uint64_t>();
    }
}

void rewrite_bad_ids(std::size_t count, StatusColumn statuses) noexcept {
    unsigned char* status = statuses.data;
    for (std::size_t i = 0; i < count; ++i, status += statuses.stride) {
        if (*status == kRowStatus) *status = static_cast<unsigned char>(kBadActionStatus);
    }
}

template <class A>
bool step_ids_if_native(Board* boards, std::size_t count, const IntegerColumn& players, const IntegerColumn& ids,
                        StatusColumn statuses) noexcept {
    if (players.type != IntegerType::I64 || players.byte_swapped || ids.byte_swapped) return false;
    if (ids.type != (std::is_same_v<A, std::int64_t> ? IntegerType::I64 : IntegerType::I16)) return false;
    step_in_blocks<std::uint64_t>(boards, count, statuses.data, statuses.stride,
                                  IdReader<std::int64_t, A>{players.data, players.stride, ids.data, ids.stride});
    return true;
}

}  // namespace

void step_boards_where(Board* boards, std::size_t count, const ActionColumns& actions, const IntegerColumn& where,
                       StatusColumn statuses) noexcept {
    step_chunked(boards, count, actions, &where, statuses);
}

void step_action_ids(Board* boards, std::size_t count, const IntegerColumn& players, const IntegerColumn& ids,
                     const IntegerColumn* where, StatusColumn statuses) noexcept {
    // The usual calls (one player or an int64 column of them, and int64 ids
    // or the int16 ids of the samplers) read the callers' memory directly.
    if (where == nullptr && (step_ids_if_native<std::int64_t>(boards, count, players, ids, statuses) ||
                             step_ids_if_native<std::int16_t>(boards, count, players, ids, statuses))) {
        return;
    }
    std::array<std::int16_t, kChunk> id;
    step_narrowed(boards, count, where, statuses, [&](std::size_t first, std::size_t size, NarrowedChunk& chunk) {
        narrow_to_side(players, first, size, chunk.player.data());
        narrow_to_id(ids, first, size, id.data());
        for (std::size_t i = 0; i < size; ++i) {
            const Action<std::uint8_t> action =
                id_action(std::uint8_t{0}, static_cast<std::uint64_t>(static_cast<std::int64_t>(id[i])));
            chunk.row[i] = static_cast<std::int8_t>(action.row);
            chunk.col[i] = static_cast<std::int8_t>(action.col);
            chunk.dir[i] = static_cast<std::int8_t>(action.dir);
            chunk.grow[i] = action.grow;
        }
    });
    rewrite_bad_ids(count, statuses);
}

void step_boards(Board* boards, std::size_t count, const ActionColumns& actions, StatusColumn statuses) noexcept {
    if (step_if_native<std::int64_t>(IntegerType::I64, boards, count, actions, statuses)) return;
    if (step_if_native<std::int32_t>(IntegerType::I32, boards, count, actions, statuses)) return;
    if (step_if_native<std::int8_t>(IntegerType::I8, boards, count, actions, statuses)) return;
    if (step_if_native<std::uint8_t>(IntegerType::U8, boards, count, actions, statuses)) return;
    step_chunked(boards, count, actions, statuses);
}

}  // namespace quorvels::game::batch
