// Where a panic was raised, as file, line and column.
//
// std::source_location where the standard library has it. libstdc++ offers it
// only to compilers with __builtin_source_location, which clang lacks before
// version 15; for those the same type is built from the builtins that clang
// has. Used as a default argument, current() names the caller's position.
#pragma once

#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace quorvels::game {

#if defined(__cpp_lib_source_location)

using SourceLocation = std::source_location;

#else

class SourceLocation {
public:
    static constexpr SourceLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                            unsigned column = __builtin_COLUMN()) noexcept {
        return SourceLocation(file, line, column);
    }

    constexpr const char* file_name() const noexcept { return file_; }
    constexpr unsigned line() const noexcept { return line_; }
    constexpr unsigned column() const noexcept { return column_; }

private:
    constexpr SourceLocation(const char* file, unsigned line, unsigned column) noexcept
        : file_(file), line_(line), column_(column) {}

    const char* file_;
    unsigned line_;
    unsigned column_;
};

#endif

}  // namespace quorvels::game
