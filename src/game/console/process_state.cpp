/*
 * Defines the shared console objects and connects the standard-output writer to its descriptor
 * through a plain function.
 */
#include "game/console/process_state.h"

#include <unistd.h>

#include <type_traits>

namespace quorvels::game::process_state {
namespace {

ssize_t write_stdout(const char* data, std::size_t size) { return ::write(STDOUT_FILENO, data, size); }

}  // namespace

static_assert(std::is_trivially_destructible_v<StdoutWriter> && std::is_trivially_destructible_v<std::mutex>);

// constinit makes the build fail if an initialiser would have to run at startup.
constinit StdoutWriter stdout_writer(write_stdout);
constinit std::mutex panic_report_lock;
constinit std::atomic<bool> backtrace_note_written{false};

}  // namespace quorvels::game::process_state
