// The batched game against the plain model of the documented game, on
// setups, resets and steps made from the fuzz input (game_scenario.h).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>

#include "game_scenario.h"

namespace {

class FuzzSource final : public quorvels_fuzz::Source {
public:
    FuzzSource(const std::uint8_t* data, std::size_t size) : input_(data, size) {}
    std::uint64_t bits() override { return input_.ConsumeIntegral<std::uint64_t>(); }
    bool exhausted() override { return input_.remaining_bytes() == 0; }

private:
    FuzzedDataProvider input_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzSource source(data, size);
    quorvels_fuzz::run_scenario(source);
    return 0;
}
