// The two reports of the game on standard output: the help text and the
// elapsed-time line.
#pragma once

#include <array>
#include <string_view>

#include "game/console/clock.h"

namespace quorvels::game {

// The help text, one piece per print; each ends with two line feeds.
inline constexpr std::array<std::string_view, 9> help_pieces = {
    "欢迎使用 quorvels 游戏的强化学习 gym！\n\n",
    "本程序包含以下函数：\n\n",
    "1. step 函数：用于模拟游戏。\n\n",
    "   参数说明：\n\n",
    "   - player: 玩家，值为 1 表示红色青蛙，值为 2 表示蓝色青蛙。\n\n",
    "   - row: 行坐标，二维数组中的整数。\n\n",
    "   - col: 列坐标，二维数组中的整数。\n\n",
    "   - dir: 青蛙跳动的方向，整数表示。\n\n",
    "   - grow: 布尔值，表示是否跳过动作并成长荷叶。\n\n",
};

// "代码执行时间: " before the duration text.
inline constexpr std::string_view kElapsedPrefix = "代码执行时间: ";

// Writes the nine help pieces, each through its own print_stdout; panics if a write fails.
void print_help();

// Writes "代码执行时间: <duration since start>\n" through one print_stdout; panics
// if a write fails. The time is measured before it is formatted.
void print_elapsed(ClockReading start);

}  // namespace quorvels::game
