// The forms of the batched kernels: one table of entry points per form, and
// the table that runs, chosen at run time. The best form this machine runs
// is chosen while the library loads; quorvels_board may choose another form
// when it loads (QUORVELS_KERNELS, docs/development.md), before any kernel runs.
//
// A kernel with SIMD code gets its forms this way: its source defines one
// function per form (or a template over KernelForm) and a function of
// KernelForm that returns the form's entry, as grow_block_kernel and
// legal_moves_kernel do; KernelTable gets a member for it, which kernel_table
// sets; its callers go through run_time_kernels(). Every form must give the
// same result: `make test` runs the board tests under each form and the fuzz
// harness compares every form with the one-board rules. A kernel without
// SIMD code needs none of this.
#pragma once

#include <optional>
#include <string_view>

#include "game/batch/grow_masks.h"
#include "game/batch/legal_moves.h"
#include "game/batch/observations.h"
#include "game/batch/simd.h"

namespace quorvels::game::batch {

struct KernelTable {
    KernelForm form;
    GrowBlockKernel* grow_block;
    LegalMovesKernel* legal_move_masks;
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
// load) or between calls on one thread (the fuzz harness).
void use_kernel_form(KernelForm form) noexcept;

}  // namespace quorvels::game::batch
