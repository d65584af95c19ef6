#include "game/batch/actions.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "game/batch/byte_vectors.h"
#include "game/batch/grow_masks.h"
#include "game/batch/legal_moves.h"
#include "game/batch/row_masks.h"
#include "game/rules/direction.h"

namespace quorvels::game::batch {
namespace {

constexpr std::size_t kChunk = 256;

// Two words, for the compiler's portable vector operations.
typedef std::uint64_t Words2 __attribute__((vector_size(16)));

constexpr std::uint64_t kColumn0 = 0x0101010101010101u;
constexpr std::uint64_t kColumn7 = 0x8080808080808080u;

IntegerColumn from(const IntegerColumn& column, std::size_t first) noexcept {
    return {column.data + static_cast<std::ptrdiff_t>(first) * column.stride, column.stride, column.type,
            column.byte_swapped};
}

// The cell one step in each direction from cell i: i + this.
constexpr std::array<int, kDirectionCount> kCellShift = [] {
    std::array<int, kDirectionCount> shifts{};
    for (std::size_t d = 0; d < kDirectionCount; ++d) {
        shifts[d] = kBoardSide * kDirectionOffsets[d].row + kDirectionOffsets[d].col;
    }
    return shifts;
}();

// Bit i set where cell i + shift is on the board and set in `targets`.
constexpr std::uint64_t targets_from(std::uint64_t targets, std::size_t direction) noexcept {
    const int shift = kCellShift[direction];
    std::uint64_t found = shift >= 0 ? targets >> shift : targets << -shift;
    if (kDirectionOffsets[direction].col < 0) found &= ~kColumn0;
    if (kDirectionOffsets[direction].col > 0) found &= ~kColumn7;
    return found;
}

// Byte b: the number of bits set in byte b of `bits`.
constexpr std::uint64_t byte_counts(std::uint64_t bits) noexcept {
    bits -= (bits >> 1) & 0x5555555555555555u;
    bits = (bits & 0x3333333333333333u) + ((bits >> 2) & 0x3333333333333333u);
    return (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
}

// Byte b: the sum of bytes 0 to b (no byte may pass 255).
constexpr std::uint64_t running_sums(std::uint64_t bytes) noexcept { return bytes * kEveryByte; }

// How many of the eight running sums are at most `index`: the byte in which
// the index-th item lies.
constexpr unsigned bytes_passed(std::uint64_t sums, unsigned index) noexcept {
    unsigned passed = 0;
    for (unsigned b = 0; b < 8; ++b) passed += static_cast<unsigned>(((sums >> (8 * b)) & 0xFFu) <= index);
    return passed;
}

constexpr unsigned sum_before(std::uint64_t sums, unsigned byte) noexcept {
    return byte == 0 ? 0u : static_cast<unsigned>((sums >> (8 * (byte - 1))) & 0xFFu);
}

// kNthBit[byte][k]: the position of the k-th set bit of byte, lowest first.
constexpr std::array<std::array<std::uint8_t, 8>, 256> kNthBit = [] {
    std::array<std::array<std::uint8_t, 8>, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        unsigned k = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if (((byte >> bit) & 1u) != 0) table[byte][k++] = static_cast<std::uint8_t>(bit);
        }
    }
    return table;
}();

void store_id(IdColumn ids, std::size_t i, std::int16_t id) noexcept {
    std::memcpy(ids.data + static_cast<std::ptrdiff_t>(i) * ids.stride, &id, sizeof id);
}

// The id that `bits` draw: kGrowAction as the last of the legal ids.
[[gnu::always_inline]] inline std::int16_t drawn_id(const LegalMoves& moves, std::uint64_t bits) noexcept {
    const unsigned drawn = draw_below(bits, moves.count + 1);
    return drawn == moves.count ? kGrowAction : static_cast<std::int16_t>(move_id(moves, drawn));
}

// Calls draw(i, frog, bits) for every board i in [0, count) that `where`
// leaves in, and writes kNoAction for the others.
template <class Draw>
void for_drawn_boards(std::size_t count, const IntegerColumn& players, const IntegerColumn* where, DrawStream stream,
                      IdColumn ids, Draw&& draw) noexcept {
    std::array<std::int8_t, kChunk> player;
    std::array<std::uint8_t, kChunk> taken;
    std::array<std::uint64_t, kChunk> bits;
    for (std::size_t first = 0; first < count; first += kChunk) {
        const std::size_t size = std::min(kChunk, count - first);
        narrow_to_side(players, first, size, player.data());
        if (where != nullptr) {
            read_truth(*where, first, size, taken.data());
        } else {
            std::fill_n(taken.data(), size, std::uint8_t{1});
        }
        // A loop of its own, free of the boards: the blocks of the
        // generator then overlap one another.
        for (std::size_t i = 0; i < size; ++i) bits[i] = draw_bits(stream, first + i);
        for (std::size_t i = 0; i < size; ++i) {
            if (taken[i] == 0) {
                store_id(ids, first + i, kNoAction);
                continue;
            }
            draw(first + i, frog_of(player[i]), bits[i]);
        }
    }
}

}  // namespace

LegalMoves legal_moves_of(const Board& board, Cell frog) noexcept {
    LegalMoves moves;
    const std::uint64_t frogs = board_cells_equal(board, static_cast<std::uint8_t>(frog));
    const std::uint64_t empty = board_cells_equal(board, static_cast<std::uint8_t>(Cell::Empty));
    for (std::size_t d = 0; d < kDirectionCount; ++d) moves.by_direction[d] = frogs & targets_from(empty, d);
    // The eight counts two words at a time.
    std::uint64_t totals = 0;
    for (std::size_t pair = 0; pair < kDirectionCount / 2; ++pair) {
        Words2 bits = {moves.by_direction[2 * pair], moves.by_direction[2 * pair + 1]};
        bits -= (bits >> 1) & 0x5555555555555555u;
        bits = (bits & 0x3333333333333333u) + ((bits >> 2) & 0x3333333333333333u);
        bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
        bits += bits >> 8;
        bits += bits >> 16;
        bits += bits >> 32;
        bits &= 0xFFu;
        totals |= (bits[0] << (16 * pair)) | (bits[1] << (16 * pair + 8));
    }
    // A move joins a frog to an empty neighbour, and no two moves share a
    // pair of neighbours: at most 210 in all, so the running sums fit bytes.
    moves.direction_totals = running_sums(totals);
    moves.count = static_cast<unsigned>(moves.direction_totals >> 56);
    return moves;
}

unsigned move_id(const LegalMoves& moves, unsigned index) noexcept {
    const unsigned dir = bytes_passed(moves.direction_totals, index);
    index -= sum_before(moves.direction_totals, dir);
    const std::uint64_t cell_totals = running_sums(byte_counts(moves.by_direction[dir]));
    const unsigned row = bytes_passed(cell_totals, index);
    index -= sum_before(cell_totals, row);
    const unsigned col = kNthBit[(moves.by_direction[dir] >> (8 * row)) & 0xFFu][index];
    return 64 * row + 8 * col + dir;
}

namespace {

// 16 bytes from kFirstHalf + 16 - k: 0xFF in bytes below k, zero from k on.
constexpr std::array<std::uint8_t, 32> kFirstHalf = [] {
    std::array<std::uint8_t, 32> table{};
    for (std::size_t i = 0; i < 16; ++i) table[i] = 0xFF;
    return table;
}();

constexpr std::size_t kMaskBlock = 64;  // boards: 64 * 513 bytes are whole 64-byte lines, which streaming stores must fill

// Lays out the masks of kMaskBlock boards (`block`, 512 bytes each, with 16
// bytes to spare after them) as rows of 513 bytes with the grow byte one, a
// line at a time: byte p of the rows is byte p - i of the block, where i is
// the number of grow bytes before it, so a line is one load unless it holds
// a grow byte.
template <bool Streaming>
void lay_out_block(const unsigned char* block, unsigned char* out) noexcept {
    constexpr std::size_t kLines = kMaskBlock * kActionCount / 16;
    std::size_t board = 0;
    std::size_t grow_at = kMaskBytesPerBoard;
    for (std::size_t line = 0; line < kLines; ++line) {
        const std::size_t start = 16 * line;
        const Bytes16 before = load16(block + start - board);
        if (grow_at >= start + 16) {
            store16<Streaming>(out + start, before);
            continue;
        }
        const std::size_t at = grow_at - start;
        // The bytes after the grow byte belong to the next board, one further back.
        const Bytes16 after = at == 15 ? Bytes16{} : load16(block + start - board - 1);
        const Bytes16 below = load16(kFirstHalf.data() + 16 - at);
        const Bytes16 above = ~load16(kFirstHalf.data() + 15 - at);
        Bytes16 one{};
        one[at] = 1;
        store16<Streaming>(out + start, (before & below) | (after & above) | one);
        ++board;
        grow_at += kActionCount;
    }
}

}  // namespace

void legal_action_masks(const Board* boards, std::size_t count, const IntegerColumn& players,
                        unsigned char* masks) noexcept {
    // Beyond the caches streaming stores save the reads of the destination,
    // as in legal_move_masks; they need whole aligned lines.
    constexpr std::size_t kStreamingBytes = std::size_t{8} << 20;
    const bool streaming = QUORVELS_X86_KERNELS != 0 && count * kActionCount >= kStreamingBytes &&
                           reinterpret_cast<std::uintptr_t>(masks) % 16 == 0;
    alignas(16) unsigned char block[kMaskBlock * kMaskBytesPerBoard + 16];
    for (std::size_t first = 0; first < count; first += kMaskBlock) {
        const std::size_t size = std::min(kMaskBlock, count - first);
        legal_move_masks(boards + first, size, from(players, first), block);
        unsigned char* out = masks + first * kActionCount;
        if (size == kMaskBlock) {
            if (streaming) {
                lay_out_block<true>(block, out);
            } else {
                lay_out_block<false>(block, out);
            }
            continue;
        }
        for (std::size_t i = 0; i < size; ++i, out += kActionCount) {
            std::memcpy(out, block + i * kMaskBytesPerBoard, kMaskBytesPerBoard);
            out[kMaskBytesPerBoard] = 1;
        }
    }
#if QUORVELS_X86_KERNELS
    if (streaming) _mm_sfence();
#endif
}

void sample_action_ids(const Board* boards, std::size_t count, const IntegerColumn& players,
                       const IntegerColumn* where, DrawStream stream, IdColumn ids) noexcept {
    for_drawn_boards(count, players, where, stream, ids, [&](std::size_t i, Cell frog, std::uint64_t bits) {
        store_id(ids, i, drawn_id(legal_moves_of(boards[i], frog), bits));
    });
}

void random_steps(Board* boards, std::size_t count, const IntegerColumn& players, const IntegerColumn* where,
                  DrawStream stream, IdColumn ids) noexcept {
    for_drawn_boards(count, players, where, stream, ids, [&](std::size_t i, Cell frog, std::uint64_t bits) {
        Board& board = boards[i];
        const std::int16_t id = drawn_id(legal_moves_of(board, frog), bits);
        store_id(ids, i, id);
        if (id == kGrowAction) {
            grow_lily_pads_by_masks(board, frog);
        } else {
            // A legal move: its target is on the board and empty.
            const auto cell = static_cast<unsigned>(id) >> 3;
            const int target = static_cast<int>(cell) + kCellShift[static_cast<unsigned>(id) & 7u];
            board.cells[static_cast<std::size_t>(target)] = frog;
        }
    });
}

}  // namespace quorvels::game::batch
