// The counter-based generator of the samplers: Philox4x32 with ten rounds.
// A draw is a pure function of (key, call, board index), so no result depends
// on how a batch is cut, on the thread or on the order of the boards.
#pragma once

#include <array>
#include <cstdint>

namespace quorvels::game::batch {

// The random state of one batch call: the key (the seed) and the number of
// sampling calls made before it.
struct DrawStream {
    std::uint64_t key;
    std::uint64_t call;
};

using PhiloxBlock = std::array<std::uint32_t, 4>;

// Philox4x32-10 of `counter` under the 64-bit key (low word first).
constexpr PhiloxBlock philox4x32_10(PhiloxBlock counter, std::uint64_t key) noexcept {
    constexpr std::uint32_t kMultiplier0 = 0xD2511F53u;
    constexpr std::uint32_t kMultiplier1 = 0xCD9E8D57u;
    constexpr std::uint32_t kWeyl0 = 0x9E3779B9u;
    constexpr std::uint32_t kWeyl1 = 0xBB67AE85u;
    auto key0 = static_cast<std::uint32_t>(key);
    auto key1 = static_cast<std::uint32_t>(key >> 32);
    for (int round = 0; round < 10; ++round) {
        const std::uint64_t product0 = std::uint64_t{kMultiplier0} * counter[0];
        const std::uint64_t product1 = std::uint64_t{kMultiplier1} * counter[2];
        counter = {static_cast<std::uint32_t>(product1 >> 32) ^ counter[1] ^ key0, static_cast<std::uint32_t>(product1),
                   static_cast<std::uint32_t>(product0 >> 32) ^ counter[3] ^ key1,
                   static_cast<std::uint32_t>(product0)};
        key0 += kWeyl0;
        key1 += kWeyl1;
    }
    return counter;
}

// The random bits of boards 2 * pair and 2 * pair + 1 in the call: one
// block, whose counter is (pair, call), low words first; its words 0 and 1
// are the first board's 64 bits, words 2 and 3 the second's.
struct DrawPair {
    std::uint64_t even;
    std::uint64_t odd;
};

constexpr DrawPair draw_pair(DrawStream stream, std::uint64_t pair) noexcept {
    const PhiloxBlock block =
        philox4x32_10({static_cast<std::uint32_t>(pair), static_cast<std::uint32_t>(pair >> 32),
                       static_cast<std::uint32_t>(stream.call), static_cast<std::uint32_t>(stream.call >> 32)},
                      stream.key);
    return {std::uint64_t{block[0]} | (std::uint64_t{block[1]} << 32),
            std::uint64_t{block[2]} | (std::uint64_t{block[3]} << 32)};
}

// The 64 random bits of board `index` in the call.
constexpr std::uint64_t draw_bits(DrawStream stream, std::uint64_t index) noexcept {
    const DrawPair bits = draw_pair(stream, index >> 1);
    return (index & 1) != 0 ? bits.odd : bits.even;
}

// floor(bits * k / 2**64): a value below k, each within 2**-64 of probability
// 1 / k when the bits are uniform. k must be below 2**32.
constexpr std::uint32_t draw_below(std::uint64_t bits, std::uint32_t k) noexcept {
    const std::uint64_t high = (bits >> 32) * k;
    const std::uint64_t low = (bits & 0xFFFFFFFFu) * k;
    return static_cast<std::uint32_t>((high + (low >> 32)) >> 32);
}

}  // namespace quorvels::game::batch
