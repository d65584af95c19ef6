// Sixteen bytes at a time, for the compiler's portable vector operations,
// and the loads and stores of the mask kernels.
#pragma once

#include <cstdint>
#include <cstring>

#include "game/batch/simd.h"

namespace quorvels::game::batch {

typedef std::uint8_t Bytes16 __attribute__((vector_size(16)));
typedef std::uint64_t Words2 __attribute__((vector_size(16)));

inline Bytes16 load16(const unsigned char* from) noexcept {
    Bytes16 bytes;
    std::memcpy(&bytes, from, sizeof bytes);
    return bytes;
}

// With Streaming the bytes go out without first reading their destination
// into the cache, so that the writes alone are the memory traffic, and `to`
// must be 16-byte aligned. The portable form does not stream.
template <bool Streaming>
inline void store16(unsigned char* to, Bytes16 bytes) noexcept {
#if QUORVELS_X86_KERNELS
    if constexpr (Streaming) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(to), reinterpret_cast<__m128i>(bytes));
        return;
    }
#endif
    std::memcpy(to, &bytes, sizeof bytes);
}

}  // namespace quorvels::game::batch
