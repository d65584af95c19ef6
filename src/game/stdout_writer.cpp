#include "game/stdout_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "game/os_error.h"
#include "game/panic.h"

namespace quorvels::game {
namespace {

constexpr std::string_view kDirectWriteZero = "failed to write whole buffer";
constexpr std::string_view kFlushZero = "failed to write the buffered data";

ssize_t write_stdout(const char* data, std::size_t size) { return ::write(STDOUT_FILENO, data, size); }

}  // namespace

void StdoutWriter::print(std::span<const std::string_view> fragments, SourceLocation where) {
    std::lock_guard guard(lock_);
    for (std::string_view fragment : fragments) {
        std::optional<WriteFailure> failure = put(fragment);
        if (!failure) continue;
        std::string message = "failed printing to stdout: ";
        if (failure->os_error != 0) {
            message += os_error_message(failure->os_error);
        } else {
            message += failure->zero_count_text;
        }
        panic(std::move(message), where);
    }
}

std::optional<StdoutWriter::WriteFailure> StdoutWriter::put(std::string_view fragment) {
    std::size_t last_line_feed = fragment.rfind('\n');
    if (last_line_feed == std::string_view::npos) return put_without_line_feed(fragment);

    std::string_view head = fragment.substr(0, last_line_feed + 1);
    std::string_view tail = fragment.substr(last_line_feed + 1);
    if (used_ == 0) {
        if (auto failure = write_direct(head)) return failure;
    } else if (head.size() <= kCapacity - used_) {
        append(head);
        if (auto failure = flush()) return failure;
    } else {
        if (auto failure = flush()) return failure;
        if (auto failure = write_direct(head)) return failure;
    }
    return put_without_line_feed(tail);
}

std::optional<StdoutWriter::WriteFailure> StdoutWriter::put_without_line_feed(std::string_view text) {
    if (text.size() <= kCapacity - used_) {
        append(text);
        return std::nullopt;
    }
    if (auto failure = flush()) return failure;
    if (text.size() <= kCapacity) {
        append(text);
        return std::nullopt;
    }
    return write_direct(text);
}

std::optional<StdoutWriter::WriteFailure> StdoutWriter::flush() {
    std::string_view pending(buffer_, used_);
    std::optional<WriteFailure> failure = write_all(pending, kFlushZero);
    // What was not written moves to the front and goes out with the next report.
    if (!pending.empty()) std::memmove(buffer_, pending.data(), pending.size());
    used_ = pending.size();
    return failure;
}

std::optional<StdoutWriter::WriteFailure> StdoutWriter::write_direct(std::string_view bytes) {
    return write_all(bytes, kDirectWriteZero);
}

std::optional<StdoutWriter::WriteFailure> StdoutWriter::write_all(std::string_view& bytes,
                                                                  std::string_view zero_count_text) {
    while (!bytes.empty()) {
        ssize_t written = write_call_(bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (written == 0) return WriteFailure{0, zero_count_text};
        int error = errno;
        if (error == EINTR) continue;
        if (error == EBADF) {
            // A closed standard output swallows everything without complaint.
            // Consumed, not reset: the view keeps pointing into the buffer,
            // which the caller may memmove from.
            bytes.remove_prefix(bytes.size());
            return std::nullopt;
        }
        return WriteFailure{error, {}};
    }
    return std::nullopt;
}

void StdoutWriter::append(std::string_view bytes) noexcept {
    if (bytes.empty()) return;  // an empty fragment may have no data pointer at all
    std::memcpy(buffer_ + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
}

StdoutWriter& stdout_writer() noexcept {
    // Static storage without a destructor: reports may still be written while
    // the process runs its exit handlers.
    alignas(StdoutWriter) static unsigned char storage[sizeof(StdoutWriter)];
    static StdoutWriter* writer = new (storage) StdoutWriter(write_stdout);
    return *writer;
}

namespace {
// Every panic report of a print points at the print routine, wherever the
// report came from.
constexpr SourceLocation kPrintLocation = SourceLocation::current();
}  // namespace

void print_stdout(std::span<const std::string_view> fragments) {
    stdout_writer().print(fragments, kPrintLocation);
}

SourceLocation print_stdout_location() noexcept { return kPrintLocation; }

}  // namespace quorvels::game
