// The console's process-wide objects: the standard-output writer and the
// panic reporter's lock and note flag. A process that loads several of the
// project's extension modules has one of each: they are defined once, in the
// process-state library that the modules load (CMakeLists.txt), and every
// module reaches the same objects.
//
// Each is made by constant initialisation, before any code runs, and has a
// trivial destructor: reports may still be written while the process runs
// its exit handlers.
#pragma once

#include <atomic>
#include <mutex>

#include "game/console/stdout_writer.h"

namespace quorvels::game::process_state {

// The writer over file descriptor 1; never flushed at exit.
extern StdoutWriter stdout_writer;

// Serialises the panic reports of the process.
extern std::mutex panic_report_lock;

// Set by the first report that ends with the note on backtraces.
extern std::atomic<bool> backtrace_note_written;

}  // namespace quorvels::game::process_state
