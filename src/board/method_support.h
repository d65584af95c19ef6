// What the batched methods of Boards share: reading their columns, `where`
// and `out` in one order with one set of rules, running a batch with or
// without the interpreter lock, new result buffers, and the checks of a
// player argument.
#pragma once

#include "python/python_api.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>

#include "board/boards_object.h"
#include "board/boards_use.h"
#include "board/buffer_arguments.h"
#include "game/batch/integer_column.h"
#include "python/binding.h"
#include "python/method.h"
#include "python/unlocked_work.h"

namespace quorvels::board {

// An optional argument that was given and is not None.
inline bool given(PyObject* slot) noexcept { return slot != nullptr && slot != Py_None; }

// A new bytearray of `size` bytes seen through a memoryview cast to `format`
// with `shape` (a tuple, or null for 1-D); `data` receives the bytes to fill.
Outcome<PyRef> new_result(Py_ssize_t size, ResultFormat format, PyObject* shape, unsigned char*& data);

// What a batched method returns: the caller's `out`, or a new buffer in the
// format and shape of the out's kind. Its results go through a buffer of the
// module's own when `out` shares memory with an input (ResultTarget).
class MethodResult {
public:
    explicit MethodResult(const OutKind& kind) noexcept : out_(kind) {}
    MethodResult(const MethodResult&) = delete;
    MethodResult& operator=(const MethodResult&) = delete;

    // Reads `slot` as the out `name` when given (see `given`), else makes a new
    // result for `count` boards; `reads` are the bytes of every input, the
    // cells included; `contiguous`: a given `out` that is not C-contiguous
    // takes the results through the staging buffer too, for work that writes
    // one contiguous block. May run Python code (__buffer__).
    Status take(PyObject* slot, ArgumentName name, Py_ssize_t count, std::span<const ByteRange> reads,
                bool contiguous = false);

    // Whether the caller's out shares a byte with `range` (false for a new result).
    bool out_overlaps(ByteRange range) const noexcept {
        return out_.view().held() && out_.view().bytes().overlaps(range);
    }

    // Where board 0's results go, and the bytes from one board's to the next.
    unsigned char* data() const noexcept { return data_; }
    std::ptrdiff_t board_stride() const noexcept { return board_stride_; }
    // How observe writes its planes: float32 for a new result or an out of 'f'.
    game::batch::PlaneValue value() const noexcept { return out_.value(); }

    // Once the work has succeeded: the staged results copied into `out`, and the
    // result to return.
    PyRef deliver() noexcept;

private:
    OutArgument out_;
    ResultTarget target_;
    PyRef result_;
    unsigned char* data_ = nullptr;
    std::ptrdiff_t board_stride_ = 0;
};

std::string wide_text(game::batch::WideInteger value);

// A single player value that is neither 1 nor 2 fails at once; a buffer's
// values are checked in the batch, before anything is written.
Status check_single_player(const IntegerArgument& player, ArgumentName name);

// The failure for a buffer of players whose value at `index` is neither 1 nor 2.
PendingError bad_player_at(const game::batch::IntegerColumn& players, std::size_t index, ArgumentName name);

// How a batched method reads one of its columns (its leading parameters).
enum class ColumnRead : std::uint8_t {
    Integer,  // an integer or a 1-D buffer of integers
    Truth,    // a bool or a 1-D buffer of booleans or integers
    Player,   // as Integer, and a single value must be 1 or 2 (check_single_player)
};

// Whether the method writes the cells while it reads its columns.
enum class CellUse : std::uint8_t { Read, Written };

// The arguments of the batched method `kMethod`, read in its parameter order:
// its columns (read as `kReads` say, one each), then `where` when it takes one
// (keyword-only), then `out` (keyword-only, last), the first failure ending
// the reading. A call behaves as if it read every input before it wrote any
// output: the result is staged when `out` shares memory with an input, and a
// method that writes the cells has every column that the cells overlap
// copied first. The `out` given, or the new result, is `result()`.
template <const auto& kMethod, ColumnRead... kReads>
class BatchArguments {
    static constexpr std::size_t kSlots = kMethod.parameters.size();
    static constexpr std::size_t kWhere = kMethod.slot_of("where");
    static constexpr std::size_t kOut = kMethod.slot_of("out");
    static constexpr bool kTakesWhere = kWhere != kSlots;
    static constexpr std::size_t kColumns = sizeof...(kReads);
    static constexpr std::array<ColumnRead, kColumns> kColumnReads = {kReads...};
    static_assert(kOut + 1 == kSlots && kOut == kColumns + (kTakesWhere ? 1 : 0) &&
                      kMethod.parameters[kOut].kind == python::ParameterKind::KeywordOnly &&
                      (!kTakesWhere || kMethod.parameters[kWhere].kind == python::ParameterKind::KeywordOnly),
                  "a batched method's parameters are its columns, then where (if it takes one) and out");

public:
    explicit BatchArguments(const OutKind& kind) noexcept : result_(kind) {}
    BatchArguments(const BatchArguments&) = delete;
    BatchArguments& operator=(const BatchArguments&) = delete;

    // May run Python code (__index__, __buffer__).
    Status read(const python::Arguments<kMethod>& arguments, const BoardsObject& boards, CellUse cells) {
        const Py_ssize_t count = boards.count;
        for (std::size_t i = 0; i < kColumns; ++i) {
            const ArgumentName name = arguments.name(i);
            if (Status read = read_column(columns_[i], arguments[i], name, count, kColumnReads[i]); !read.ok()) {
                return read;
            }
        }
        // Every input's bytes: the columns, `where`, the cells.
        std::array<ByteRange, kColumns + (kTakesWhere ? 1 : 0) + 1> inputs;
        for (std::size_t i = 0; i < kColumns; ++i) inputs[i] = columns_[i].bytes();
        if constexpr (kTakesWhere) {
            inputs[kColumns] = {};
            if (given(arguments[kWhere])) {
                if (Status read = where_.read_truth(arguments[kWhere], arguments.name(kWhere), count); !read.ok()) {
                    return read;
                }
                where_given_ = true;
                inputs[kColumns] = where_.bytes();
            }
        }
        inputs.back() = cell_bytes(boards);
        if (Status taken = result_.take(arguments[kOut], arguments.name(kOut), count, inputs); !taken.ok()) {
            return taken;
        }
        if (cells == CellUse::Written) {
            for (IntegerArgument& column : columns_) {
                if (!column.keep_apart(cell_bytes(boards), count)) return PendingError::fetch();
            }
            if constexpr (kTakesWhere) {
                if (!where_.keep_apart(cell_bytes(boards), count)) return PendingError::fetch();
            }
        }
        if constexpr (kTakesWhere) where_column_ = where_.column();
        return Success{};
    }

    const IntegerArgument& argument(std::size_t column) const noexcept { return columns_[column]; }
    game::batch::IntegerColumn column(std::size_t column) const noexcept { return columns_[column].column(); }
    // The values of `where`, or null when the call takes every board.
    const game::batch::IntegerColumn* where() const noexcept { return where_given_ ? &where_column_ : nullptr; }
    MethodResult& result() noexcept { return result_; }

private:
    struct NoWhere {};

    // Inline: every call of every batched method reads its columns here.
    [[gnu::always_inline]] static Status read_column(IntegerArgument& column, PyObject* object, ArgumentName name,
                                                     Py_ssize_t count, ColumnRead how) {
        if (how == ColumnRead::Truth) return column.read_truth(object, name, count);
        Status read = column.read_integer(object, name, count);
        if (!read.ok() || how != ColumnRead::Player) return read;
        return check_single_player(column, name);
    }

    std::array<IntegerArgument, kColumns> columns_;
    [[no_unique_address]] std::conditional_t<kTakesWhere, IntegerArgument, NoWhere> where_;
    game::batch::IntegerColumn where_column_{};
    bool where_given_ = false;
    MethodResult result_;
};

// The body of a method that reads the boards for one player into an out of
// `kind` (legal_moves, legal_actions, observe, can_change): (player, *, out),
// a shared use, then `kernel(boards, count, players, result)` over the batch.
// A buffer of players is checked in the batch, before the kernel writes anything.
template <const auto& kMethod, class Kernel>
Outcome<PyRef> read_for_player(PyObject* self, const python::Arguments<kMethod>& arguments, const OutKind& kind,
                               Kernel&& kernel) {
    Outcome<BoardsUse> use = BoardsUse::take(self, UseMode::Shared);
    if (!use.ok()) return use.take_error();
    const BoardsObject& boards = use.value().object();
    BatchArguments<kMethod, ColumnRead::Player> batch(kind);
    if (Status read = batch.read(arguments, boards, CellUse::Read); !read.ok()) return read.take_error();

    const game::batch::IntegerColumn players = batch.column(0);
    const auto boards_count = static_cast<std::size_t>(boards.count);
    const bool scalar = batch.argument(0).is_scalar();
    const MethodResult& result = batch.result();
    std::optional<std::size_t> bad_player;
    python::run_unlocked(boards.count, [&]() noexcept {
        if (!scalar) bad_player = game::batch::first_non_player(players, boards_count);
        if (!bad_player) kernel(boards.boards, boards_count, players, result);
    });
    if (bad_player) return bad_player_at(players, *bad_player, arguments.name(0));
    return batch.result().deliver();
}

}  // namespace quorvels::board
