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
                   static_cast<std::uint32_t>(product0 >> 32) ^ counter[3] ^ key1, static_cast<std::uint32_t>(product0)};
        key0 += kWeyl0;
        key1 += kWeyl1;
    }
    return counter;
}

// The 64 random bits of board `index` in the call: the first two words of
// the block whose counter is (index, call), low words first.
constexpr std::uint64_t draw_bits(DrawStream stream, std::uint64_t index) noexcept {
    const PhiloxBlock block = philox4x32_10(
        {static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(index >> 32),
         static_cast<std::uint32_t>(stream.call), static_cast<std::uint32_t>(stream.call >> 32)},
        stream.key);
    return std::uint64_t{block[0]} | (std::uint64_t{block[1]} << 32);
}

// floor(bits * k / 2**64): a value below k, each within 2**-64 of probability
// 1 / k when the bits are uniform. k must be below 2**32.
constexpr std::uint32_t draw_below(std::uint64_t bits, std::uint32_t k) noexcept {
    const std::uint64_t high = (bits >> 32) * k;
    const std::uint64_t low = (bits & 0xFFFFFFFFu) * k;
    return static_cast<std::uint32_t>((high + (low >> 32)) >> 32);
}

}  // namespace quorvels::game::batch
