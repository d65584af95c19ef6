/*
 * Carries each game's place in its draw stream between batches, in a hash map keyed by game index.
 * gather must run before a batch draws and keep after it, since the batch works on its own columns
 * and the map sees no progress until they are written back. For saving, the map is flattened to
 * sorted records without the spare word, which loading computes again from the key.
 */
#include "board/stream_counts.h"

#include <algorithm>
#include <utility>

namespace quorvels::board {

void StreamCounts::gather(BatchStreams& batch) const {
    const std::uint64_t first_game = batch.streams_.first_game;
    for (std::size_t i = 0; i < batch.taken_.size(); ++i) {
        const auto found = games_.find(first_game + i);
        // A lookup that inserts nothing: an unknown game reads as zeros, which also overwrite
        // whatever the column held.
        const Counts counts = found != games_.end() ? found->second : Counts{};
        batch.taken_[i] = counts.taken;
        batch.spare_[i] = counts.spare;
    }
}

void StreamCounts::keep(const BatchStreams& batch) {
    const std::uint64_t first_game = batch.streams_.first_game;
    for (std::size_t i = 0; i < batch.taken_.size(); ++i) {
        // Zero taken equals having no entry, so idle games do not grow the map.
        if (batch.taken_[i] != 0) games_[first_game + i] = {batch.taken_[i], batch.spare_[i]};
    }
}

bool StreamCounts::find(std::uint64_t game, std::uint64_t& taken, std::uint64_t& spare) const {
    const auto found = games_.find(game);
    if (found == games_.end()) return false;
    taken = found->second.taken;
    spare = found->second.spare;
    return true;
}

void StreamCounts::keep(std::uint64_t game, std::uint64_t taken, std::uint64_t spare) {
    if (taken != 0) games_[game] = {taken, spare};
}

void StreamCounts::keep(const StreamCounts& other) {
    for (const auto& [game, counts] : other.games_) games_[game] = counts;
}

void StreamCounts::forget(std::uint64_t first_game, std::uint64_t count) {
    // Unsigned wrap lets one comparison test both ends: with first_game 10 and count 3, game 12
    // gives 2 and goes, while game 9 wraps to 2^64 - 1 and stays.
    std::erase_if(games_, [&](const auto& entry) { return entry.first - first_game < count; });
}

std::vector<unsigned char> StreamCounts::to_bytes() const {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> counts;
    counts.reserve(games_.size());
    for (const auto& [game, stream] : games_) counts.emplace_back(game, stream.taken);
    // The map's iteration order is unspecified; sorting makes equal counts give equal bytes.
    std::sort(counts.begin(), counts.end());
    std::vector<unsigned char> bytes(counts.size() * kBytesAGame);
    for (std::size_t i = 0; i < counts.size(); ++i) {
        for (std::size_t b = 0; b < 8; ++b) {
            // Shifts fix the byte order on any machine: 258 is written as 2, 1, then six zeros.
            bytes[kBytesAGame * i + b] = static_cast<unsigned char>(counts[i].first >> (8 * b));
            bytes[kBytesAGame * i + 8 + b] = static_cast<unsigned char>(counts[i].second >> (8 * b));
        }
    }
    return bytes;
}

std::optional<StreamCounts> StreamCounts::from_bytes(std::uint64_t key, std::span<const unsigned char> bytes) {
    // Empty input passes and gives empty counts; 40 bytes leave a remainder of 8 and are refused.
    if (bytes.size() % kBytesAGame != 0) return std::nullopt;
    const std::size_t games = bytes.size() / kBytesAGame;
    StreamCounts counts;
    counts.games_.reserve(games);
    for (std::size_t i = 0; i < games; ++i) {
        std::uint64_t game = 0;
        std::uint64_t taken = 0;
        for (std::size_t b = 0; b < 8; ++b) {
            game |= static_cast<std::uint64_t>(bytes[kBytesAGame * i + b]) << (8 * b);
            taken |= static_cast<std::uint64_t>(bytes[kBytesAGame * i + 8 + b]) << (8 * b);
        }
        // The spare word depends on `key`, so it must be the key the counts were drawn under. A
        // repeated game index keeps its last record.
        counts.games_[game] = {taken, game::play::GameDraws::spare_after(key, game, taken)};
    }
    return counts;
}

}  // namespace quorvels::board
