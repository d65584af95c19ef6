// The CPython layer's process-wide slots. A process that loads several of the
// project's extension modules has one of each: they are defined once, in the
// process-state library that the modules load (CMakeLists.txt), so that every
// module meets the same PanicError class. The slots of a module's own objects
// (its module object, its classes) stay in the module.
#pragma once

#include "python/python_api.h"

#include <cstdint>

#include "python/process_slots.h"

namespace quorvels::python::process_state {

// The class PanicError, once the first panic of the process made it.
extern OnceCell panic_error_class;

// "__all__", interned.
extern const InternedName all_name;

// How many calls of any module have given up the interpreter lock for their
// work (python/unlocked_work.h), for the tests. Changed only with the lock held.
extern std::uint64_t lock_releases;

}  // namespace quorvels::python::process_state
