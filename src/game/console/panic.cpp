/*
 * Composes panic reports, writes them to standard error, and then throws Panic or aborts. Each
 * report is built whole in a string and written under the process-wide lock, followed by a
 * backtrace or, at most once per process, a note on how to get one. resume_panic skips the report
 * and only throws.
 */
#include "game/console/panic.h"

#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "game/console/decimal_digits.h"
#include "game/console/process_state.h"

namespace quorvels::game {
namespace {

// The environment variable that turns on a stack backtrace after every report.
constexpr std::string_view kBacktraceVariable = "QUORVELS_BACKTRACE";

// One write may take only part of the bytes, so the loop sends the rest; an interrupted call is
// repeated, and any other failure drops what remains.
void write_stderr(std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Unset, empty and exactly "0" mean off; any other value, even "false", means on.
bool backtraces_enabled() noexcept {
    const char* value = std::getenv(kBacktraceVariable.data());
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

void append_decimal(std::string& out, std::uint64_t value) {
    char digits[kMaxDecimalDigits];
    out.append(digits, write_decimal(digits, value));
}

}  // namespace

void write_panic_report(std::string_view message, SourceLocation where) noexcept {
    std::lock_guard guard(process_state::panic_report_lock);
    try {
        std::string report;
        report.reserve(96 + message.size());
        report += "\nthread '<unnamed>' panicked at ";
        report += where.file_name();
        report += ':';
        append_decimal(report, where.line());
        report += ':';
        append_decimal(report, where.column());
        report += ":\n";
        report += message;
        report += '\n';
        write_stderr(report);
    } catch (...) {
        // Out of memory while composing: the report is lost, the panic is not.
        return;
    }
    if (backtraces_enabled()) {
        write_stderr("stack backtrace:\n");
        void* frames[64];
        int depth = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, depth, STDERR_FILENO);
    } else if (!process_state::backtrace_note_written.exchange(true)) {
        // exchange returns the old flag, so only the first report to get here prints the note.
        write_stderr("note: run with `QUORVELS_BACKTRACE=1` environment variable to display a backtrace\n");
    }
}

void panic(std::string message, SourceLocation where) {
    // The report only views the message, so it must come before the move.
    write_panic_report(message, where);
    throw Panic(std::move(message));
}

void resume_panic(std::string message) { throw Panic(std::move(message)); }

void abort_uncaught_panic(SourceLocation where) noexcept {
    // Each call takes the report lock itself, so the caller must not hold it.
    write_panic_report("uncaught panic at ffi boundary", where);
    write_panic_report("panic in a destructor during cleanup", where);
    write_stderr("thread caused non-unwinding panic. aborting.\n");
    std::abort();
}

}  // namespace quorvels::game
