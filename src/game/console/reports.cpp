#include "game/console/reports.h"

#include <cstddef>

#include "game/console/duration_text.h"
#include "game/console/stdout_writer.h"

namespace quorvels::game {
namespace {

constexpr std::array<std::size_t, 9> kHelpPieceSizes = {52, 32, 40, 20, 84, 51, 51, 51, 67};

constexpr bool help_pieces_have_their_sizes() {
    std::size_t total = 0;
    for (std::size_t i = 0; i < help_pieces.size(); ++i) {
        if (help_pieces[i].size() != kHelpPieceSizes[i] || !help_pieces[i].ends_with("\n\n")) return false;
        total += help_pieces[i].size();
    }
    return total == 448;
}
static_assert(help_pieces_have_their_sizes(), "the help pieces are UTF-8 of fixed sizes, 448 bytes in all");
static_assert(kElapsedPrefix.size() == 20);

// The fixed pieces as fragments made at compile time, their line feeds found there.
constexpr auto kHelpFragments = [] {
    std::array<Fragment, help_pieces.size()> fragments;
    for (std::size_t i = 0; i < help_pieces.size(); ++i) fragments[i] = Fragment(help_pieces[i]);
    return fragments;
}();
constexpr Fragment kElapsedPrefixFragment(kElapsedPrefix);
constexpr Fragment kLineFeedFragment("\n");

}  // namespace

void print_help() {
    for (const Fragment& piece : kHelpFragments) print_stdout({piece});
}

void print_elapsed(ClockReading start) {
    const Duration elapsed = elapsed_since(start);
    const DurationText text = format_duration(elapsed);
    print_stdout({kElapsedPrefixFragment, text.view(), kLineFeedFragment});
}

}  // namespace quorvels::game
