// The forms of the batched kernels: one table of entry points per form, and
// the table that runs, chosen at run time. The best form this machine runs
// is chosen while the library loads; quorvels_board may choose another form
// when it loads (QUORVELS_KERNELS, docs/development.md), before any kernel runs.
//
// Every kernel with SIMD code, or built on the primitives of move_bits.h,
// gets its forms this way: its source defines a struct whose
// `template <KernelForm kForm> static void run(...)` is the kernel in that
// form, and a function of KernelForm that returns form_entry of it (as
// legal_moves_kernel does); KernelTable gets a member for it, which
// kernel_table sets, and the kernel's entry point calls that member of
// run_time_kernels(). form_entry compiles run once per form, each in a
// function compiled for the form's instructions. Every form must give the
// same result: `make test` runs the board tests under each form and the fuzz
// harnesses compare every form with the one-board rules. A kernel without
// SIMD code that reads no primitive needs none of this.
#pragma once

#include <optional>
#include <string_view>

#include "game/batch/actions.h"
#include "game/batch/grow_masks.h"
#include "game/batch/legal_moves.h"
#include "game/batch/observations.h"
#include "game/batch/simd.h"

namespace quorvels::game::batch {

struct KernelTable {
    KernelForm form;
    GrowBlockKernel* grow_block;
    LegalMovesKernel* legal_move_masks;
    LegalActionsKernel* legal_action_masks;
    SampleActionsKernel* sample_action_ids;
    RandomStepsKernel* random_steps;
    ChangeableKernel* changeable_boards;
};

// The table of a form that this machine runs.
KernelTable kernel_table(KernelForm form) noexcept;

// Whether this machine runs the form (it is compiled, and the processor has
// the instructions).
bool machine_runs(KernelForm form) noexcept;

// The last form of KernelForm that this machine runs.
KernelForm best_kernel_form() noexcept;

std::string_view kernel_form_name(KernelForm form) noexcept;

// The form of that name ("portable", "sse2", "avx2"), or none.
std::optional<KernelForm> kernel_form_named(std::string_view name) noexcept;

// The table the kernels' entry points run; set only through use_kernel_form.
extern KernelTable run_time_table;

inline const KernelTable& run_time_kernels() noexcept { return run_time_table; }

// Makes `form`, which this machine must run, the one the entry points run.
// Not while a kernel runs: only before the kernels are first called (module
// load) or between calls on one thread (the fuzz harnesses).
void use_kernel_form(KernelForm form) noexcept;

// The entry points of Kernel::run in each form. The AVX2 one is compiled for
// AVX2, and the AVX2 primitives inline only into code compiled for it, so
// everything that run calls on the way to them must be always inlined,
// lambdas too (`[&](...) __attribute__((always_inline)) {...}`): one call
// left standing keeps them out of line.
template <class Kernel, class Signature>
struct FormEntries;

template <class Kernel, class... Args>
struct FormEntries<Kernel, void(Args...) noexcept> {
    static void portable(Args... args) noexcept { Kernel::template run<KernelForm::Portable>(args...); }
#if QUORVELS_X86_KERNELS
    static void sse2(Args... args) noexcept { Kernel::template run<KernelForm::Sse2>(args...); }
    [[gnu::target("avx2")]] static void avx2(Args... args) noexcept { Kernel::template run<KernelForm::Avx2>(args...); }
#endif
};

// Kernel::run in `form`, or null for a form that is not compiled.
template <class Kernel, class Signature>
Signature* form_entry(KernelForm form) noexcept {
    using Entries = FormEntries<Kernel, Signature>;
#if QUORVELS_X86_KERNELS
    if (form == KernelForm::Avx2) return Entries::avx2;
    if (form == KernelForm::Sse2) return Entries::sse2;
#endif
    return form == KernelForm::Portable ? Entries::portable : nullptr;
}

}  // namespace quorvels::game::batch
