// The one switch of the batched kernels' instruction sets, and the names of
// their forms. The portable form is compiled everywhere. On x86-64, where
// SSE2 is the baseline, the SSE2 and AVX2 forms are compiled beside it; AVX2
// code lives in functions marked for that target, which run only where the
// machine has it (kernel_forms.h chooses at run time). A build with
// QUORVELS_PORTABLE_KERNELS defined holds the portable form alone, as a build
// for any other machine does.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) && !defined(QUORVELS_PORTABLE_KERNELS)
#define QUORVELS_X86_KERNELS 1
#include <immintrin.h>
#else
#define QUORVELS_X86_KERNELS 0
#endif

namespace quorvels::game::batch {

// In order of preference: a later form runs faster where the machine has it.
enum class KernelForm : std::uint8_t { Portable, Sse2, Avx2 };

inline constexpr std::size_t kKernelFormCount = 3;

}  // namespace quorvels::game::batch
