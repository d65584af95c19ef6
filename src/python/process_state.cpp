#include "python/process_state.h"

namespace quorvels::python::process_state {

constinit OnceCell panic_error_class;
constinit const InternedName all_name("__all__");

}  // namespace quorvels::python::process_state
