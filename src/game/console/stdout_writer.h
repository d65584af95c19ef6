// The module's one way to standard output: a line-buffered writer over file
// descriptor 1 that bypasses the interpreter's sys.stdout.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <span>
#include <string_view>
#include <type_traits>

#include "game/console/reentrant_lock.h"
#include "game/console/source_location.h"

namespace quorvels::game {

// One piece of a report: its bytes and the offset of its last line feed
// (npos for none). A constant piece, made in a constant expression, has it
// found at compile time; a piece made at run time has it found by memrchr,
// which searches a word at a time.
class Fragment {
public:
    static constexpr std::size_t npos = std::string_view::npos;

    constexpr Fragment() noexcept = default;
    constexpr Fragment(std::string_view text) noexcept : text_(text), last_line_feed_(find_last_line_feed(text)) {}

    constexpr std::string_view text() const noexcept { return text_; }
    constexpr std::size_t last_line_feed() const noexcept { return last_line_feed_; }

private:
    static constexpr std::size_t find_last_line_feed(std::string_view text) noexcept {
        if (std::is_constant_evaluated()) return text.rfind('\n');
        if (text.empty()) return npos;
        // Every report ends with its line feed: no search for that one.
        if (text.back() == '\n') return text.size() - 1;
        const void* found = ::memrchr(text.data(), '\n', text.size());
        return found == nullptr ? npos : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    }

    std::string_view text_;
    std::size_t last_line_feed_ = npos;
};

// Writes up to `size` bytes somewhere, with the contract of write(2): the count
// written, or -1 with errno set.
using WriteCall = ssize_t (*)(const char* data, std::size_t size);

// A line buffer of fixed capacity in front of a WriteCall. Bytes up to the last
// line feed of a fragment go out before the next fragment is taken; the bytes
// after it wait in the buffer. The buffer never grows and the success path
// never allocates.
//
// After a failed write the buffer keeps only whole lines: the unwritten bytes
// of earlier prints, and of the failing print a line that it completed in the
// buffer. A fragment whose line feed starts a fresh line (a help piece) is a
// piece of its own: what of it did not go out is dropped, as after a direct
// write. A print that does not fit next to lines left by failures retries them
// first on their own and, if that fails too, is dropped whole, so the oldest
// pending lines are kept and the newest are lost, never a part of one.
class StdoutWriter {
public:
    static constexpr std::size_t kCapacity = 1024;

    constexpr explicit StdoutWriter(WriteCall write_call) noexcept : write_call_(write_call) {}
    StdoutWriter(const StdoutWriter&) = delete;
    StdoutWriter& operator=(const StdoutWriter&) = delete;

    // Hands the fragments over in order under the writer's re-entrant lock. At
    // the first failed write it stops and panics at `where` with
    // "failed printing to stdout: " and the error text.
    void print(std::span<const Fragment> fragments, SourceLocation where);

    // One report of a single line made in the buffer itself: `Prefix`, the
    // text that write_text(char* out) puts at `out` (at most MaxText bytes;
    // it returns their count) and a line feed. The same bytes, writes and
    // failures as print() of those three fragments; with the buffer empty,
    // as it is after every successful report, nothing is copied or searched.
    template <const std::string_view& Prefix, std::size_t MaxText, typename WriteText>
    void print_line(WriteText write_text, SourceLocation where) {
        static_assert(Prefix.find('\n') == std::string_view::npos && Prefix.size() + MaxText < kCapacity);
        std::lock_guard guard(lock_);
        if (used_ != 0) [[unlikely]] {
            char text[MaxText];
            const std::size_t size = write_text(text);
            static constexpr Fragment kPrefix{Prefix};
            const Fragment fragments[] = {kPrefix, std::string_view(text, size), kLineFeed};
            print_locked(fragments, where);
            return;
        }
        std::memcpy(buffer_, Prefix.data(), Prefix.size());
        const std::size_t size = Prefix.size() + write_text(buffer_ + Prefix.size());
        buffer_[size] = '\n';
        used_ = size + 1;
        // Nearly always the one write takes the whole line; anything else
        // continues as a flush would, and a failure keeps the line in the
        // buffer, as a gathered line is kept.
        const ssize_t written = write_call_(buffer_, used_);
        if (written == static_cast<ssize_t>(used_)) [[likely]] {
            used_ = 0;
            return;
        }
        if (WriteStatus status = flush_after_first_write(written); status.failed()) panic_for(status, where);
    }

    // The bytes waiting in the buffer.
    std::string_view buffered() const noexcept { return {buffer_, used_}; }

private:
    // The result of handing bytes on, one int so that it comes back in a
    // register: 0 when everything went out, the error number (> 0) of a
    // failed write call, or one of the negative codes.
    class WriteStatus {
    public:
        static constexpr int kDirectWroteNothing = -1;  // a direct write call wrote nothing
        static constexpr int kFlushWroteNothing = -2;   // a flush's write call wrote nothing
        static constexpr int kNoErrorNumber = -3;       // a failed write call set no error number
        static constexpr int kRetry = -4;               // interrupted: the write call is made again

        constexpr WriteStatus() noexcept = default;
        constexpr explicit WriteStatus(int code) noexcept : code_(code) {}

        bool failed() const noexcept { return code_ != 0; }
        int code() const noexcept { return code_; }

    private:
        int code_ = 0;
    };

    static constexpr Fragment kLineFeed{std::string_view("\n")};

    // print() with the lock already held.
    void print_locked(std::span<const Fragment> fragments, SourceLocation where);
    void put_all(std::span<const Fragment> fragments, SourceLocation where);
    // A fragment that holds a line feed or does not fit in the buffer.
    WriteStatus put(Fragment fragment);
    // Before a print that would not fit next to the lines that failed writes
    // left behind: those lines go out on their own.
    WriteStatus make_room(std::span<const Fragment> fragments);
    WriteStatus put_without_line_feed(std::string_view text);
    WriteStatus flush();
    WriteStatus write_direct(std::string_view bytes);
    // Writes until nothing is left; `bytes` keeps what a failure left unwritten.
    WriteStatus write_all(std::string_view& bytes, int zero_count_code);
    // A write call that wrote nothing: retry (EINTR), done (EBADF) or the failure.
    static WriteStatus status_of_no_progress(ssize_t written, int zero_count_code) noexcept;
    // The rest of a flush of the buffer whose first write call returned `written`.
    [[gnu::cold]] WriteStatus flush_after_first_write(ssize_t written);
    void append(std::string_view bytes) noexcept;
    // After a failed flush: the unwritten bytes of the current print go.
    void drop_own_bytes() noexcept { used_ = earlier_; }
    [[noreturn]] static void panic_for(WriteStatus failure, SourceLocation where);

    ReentrantLock lock_;
    WriteCall write_call_;
    std::size_t used_ = 0;
    std::size_t earlier_ = 0;  // bytes at the front that earlier prints left behind
    // Zeroed, so that the process-wide writer can be made by constant initialisation.
    char buffer_[kCapacity]{};
};

// The process-wide writer over file descriptor 1 (game/console/process_state.h):
// made before any code runs, never destroyed, never flushed at exit.
StdoutWriter& stdout_writer() noexcept;

// Writes the fragments of one report to standard output; panics if a write
// fails (a closed descriptor 1 is not a failure: the bytes are dropped).
void print_stdout(std::span<const Fragment> fragments);
inline void print_stdout(std::initializer_list<Fragment> fragments) {
    print_stdout(std::span<const Fragment>(fragments.begin(), fragments.size()));
}

// The source location that panic reports of print_stdout show.
SourceLocation print_stdout_location() noexcept;

}  // namespace quorvels::game
