// Panics: unrecoverable failures inside an operation. A panic writes its
// report to standard error first and then unwinds as a Panic, which only the
// call envelope of the Python surface catches.
#pragma once

#include <string>
#include <string_view>
#include "game/console/source_location.h"

namespace quorvels::game {

// The payload of a panic in flight. Deliberately not a std::exception, so that
// no handler written for ordinary C++ errors can swallow it by accident.
// Thrown only by panic() and resume_panic(), after the report is written.
class Panic {
public:
    explicit Panic(std::string message) noexcept : message_(std::move(message)) {}
    const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
};

// Writes the panic report for `message` at `where`, then throws Panic.
[[noreturn]] void panic(std::string message, SourceLocation where = SourceLocation::current());

// Throws Panic with no new report: the failure was already reported elsewhere
// (a panic exception that came back from Python code).
[[noreturn]] void resume_panic(std::string message);

// Writes one panic report to file descriptor 2, serialised with every other
// report of the process; write failures are ignored.
void write_panic_report(std::string_view message, SourceLocation where) noexcept;

// A panic that nothing can catch: reports the boundary guard's panic and the
// failed cleanup, then aborts the process.
[[noreturn]] void abort_uncaught_panic(SourceLocation where) noexcept;

}  // namespace quorvels::game
