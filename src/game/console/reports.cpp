#include "game/console/reports.h"

#include <array>
#include <cstddef>
#include <string_view>

#include "game/console/duration_text.h"
#include "game/console/stdout_writer.h"

namespace quorvels::game {
namespace {

// The help text, one piece per print; each ends with two line feeds.
constexpr std::array<std::string_view, 9> kHelpPieces = {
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
constexpr std::string_view kElapsedPrefix = "代码执行时间: ";

constexpr std::array<std::size_t, 9> kHelpPieceSizes = {52, 32, 40, 20, 84, 51, 51, 51, 67};

constexpr bool help_pieces_have_their_sizes() {
    std::size_t total = 0;
    for (std::size_t i = 0; i < kHelpPieces.size(); ++i) {
        if (kHelpPieces[i].size() != kHelpPieceSizes[i] || !kHelpPieces[i].ends_with("\n\n")) return false;
        total += kHelpPieces[i].size();
    }
    return total == 448;
}
static_assert(help_pieces_have_their_sizes(), "the help pieces are UTF-8 of fixed sizes, 448 bytes in all");
static_assert(kElapsedPrefix.size() == 20);

// The fixed pieces as fragments made at compile time, their line feeds found there.
constexpr auto kHelpFragments = [] {
    std::array<Fragment, kHelpPieces.size()> fragments;
    for (std::size_t i = 0; i < kHelpPieces.size(); ++i) fragments[i] = Fragment(kHelpPieces[i]);
    return fragments;
}();

}  // namespace

void print_help() {
    for (const Fragment& piece : kHelpFragments) print_stdout({piece});
}

void print_elapsed(ClockReading start) {
    const Duration elapsed = elapsed_since(start);
    // The line is made where it is written: the prefix, the duration text, "\n".
    stdout_writer().print_line<kElapsedPrefix, DurationText::kCapacity>(
        [elapsed](char* out) { return write_duration(elapsed, out); }, print_stdout_location());
}

}  // namespace quorvels::game
