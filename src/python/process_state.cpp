/*
 * Defines the process-wide slots, constant-initialised so that they are ready before any dynamic
 * initialiser runs.
 */
#include "python/process_state.h"

namespace quorvels::python::process_state {

constinit OnceCell panic_error_class;
constinit const InternedName all_name("__all__");
constinit std::uint64_t lock_releases = 0;

}  // namespace quorvels::python::process_state
