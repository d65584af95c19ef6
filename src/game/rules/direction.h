// The eight one-cell steps of a move.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quorvels::game {

enum class Direction : std::uint8_t {
    Up = 0,
    Down = 1,
    Left = 2,
    Right = 3,
    UpLeft = 4,
    UpRight = 5,
    DownLeft = 6,
    DownRight = 7,
};

inline constexpr int kDirectionCount = 8;

struct Offset {
    int row;
    int col;
};

// Row and column offsets, indexed by Direction code.
inline constexpr std::array<Offset, kDirectionCount> kDirectionOffsets = {{
    {-1, 0},   // Up
    {+1, 0},   // Down
    {0, -1},   // Left
    {0, +1},   // Right
    {-1, -1},  // UpLeft
    {-1, +1},  // UpRight
    {+1, -1},  // DownLeft
    {+1, +1},  // DownRight
}};

inline constexpr Offset offset_of(Direction direction) {
    return kDirectionOffsets[static_cast<std::size_t>(direction)];
}

}  // namespace quorvels::game
