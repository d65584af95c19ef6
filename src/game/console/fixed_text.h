// Text held in place with a capacity fixed at compile time, so that making it
// never allocates: the formatted duration and the system's error texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

namespace quorvels::game {

template <std::size_t Capacity>
class FixedText {
public:
    static constexpr std::size_t kCapacity = Capacity;

    std::string_view view() const noexcept { return {chars_, size_}; }

    // For the maker, which writes the text in place and then sets its size
    // (at most kCapacity).
    std::span<char, Capacity> storage() noexcept { return std::span<char, Capacity>(chars_); }
    void set_size(std::size_t size) noexcept { size_ = static_cast<Size>(size); }

private:
    // The smallest count that holds the capacity: a duration text stays 32 bytes.
    using Size = std::conditional_t<(Capacity <= UINT8_MAX), std::uint8_t, std::size_t>;

    char chars_[Capacity];
    Size size_ = 0;
};

}  // namespace quorvels::game
