/*
 * Chooses which form of the batched kernels runs and holds its entry points in one table,
 * run_time_table. While the library loads, the table is filled for the last form that machine_runs
 * accepts. A later use_kernel_form replaces the whole table without a lock, so no kernel may be
 * running then.
 */
#include "game/batch/kernel_forms.h"

#include <array>
#include <cassert>
#include <cstddef>

namespace quorvels::game::batch {
namespace {

// Indexed by the value of KernelForm, so the names must keep the enum's order.
constexpr std::array<std::string_view, kKernelFormCount> kFormNames = {"portable", "sse2", "avx2"};

constexpr std::size_t index_of(KernelForm form) noexcept { return static_cast<std::size_t>(form); }

bool processor_has(KernelForm form) noexcept {
#if QUORVELS_X86_KERNELS
    // Library constructors may run before the compiler's own one that fills
    // the processor's features in.
    __builtin_cpu_init();
    // The compilers take POPCNT as part of AVX2, as every processor with it has.
    if (form == KernelForm::Avx2) return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("popcnt") != 0;
    return true;
#else
    return form == KernelForm::Portable;
#endif
}

}  // namespace

KernelTable kernel_table(KernelForm form) noexcept {
    return {form,
            grow_block_kernel(form),
            legal_moves_kernel(form),
            legal_actions_kernel(form),
            sample_actions_kernel(form),
            random_steps_kernel(form),
            changeable_kernel(form)};
}

// The range check refuses a value beyond the enum's forms, which processor_has would accept on
// x86.
bool machine_runs(KernelForm form) noexcept { return index_of(form) < kKernelFormCount && processor_has(form); }

KernelForm best_kernel_form() noexcept {
    KernelForm best = KernelForm::Portable;
    for (std::size_t i = 0; i < kKernelFormCount; ++i) {
        const auto form = static_cast<KernelForm>(i);
        // No early exit: a later form replaces an earlier one, so Avx2 wins over Sse2 where both
        // run.
        if (machine_runs(form)) best = form;
    }
    return best;
}

std::string_view kernel_form_name(KernelForm form) noexcept { return kFormNames[index_of(form)]; }

std::optional<KernelForm> kernel_form_named(std::string_view name) noexcept {
    for (std::size_t i = 0; i < kKernelFormCount; ++i) {
        if (kFormNames[i] == name) return static_cast<KernelForm>(i);
    }
    return std::nullopt;
}

// Filled by a run-time initialiser: until it has run, the entries are null.
KernelTable run_time_table = kernel_table(best_kernel_form());

void use_kernel_form(KernelForm form) noexcept {
    assert(machine_runs(form));
    run_time_table = kernel_table(form);
}

}  // namespace quorvels::game::batch
