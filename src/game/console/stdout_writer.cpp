#include "game/console/stdout_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "game/console/os_error.h"
#include "game/console/panic.h"
#include "game/console/process_state.h"

namespace quorvels::game {
namespace {

constexpr const char kDirectWriteZero[] = "failed to write whole buffer";
constexpr const char kFlushZero[] = "failed to write the buffered data";

}  // namespace

void StdoutWriter::print(std::span<const Fragment> fragments, SourceLocation where) {
    std::lock_guard guard(lock_);
    put_all(fragments, where);
}

void StdoutWriter::print_locked(std::span<const Fragment> fragments, SourceLocation where) {
    put_all(fragments, where);
}

// Inline in print, which every help piece takes.
[[gnu::always_inline]] inline void StdoutWriter::put_all(std::span<const Fragment> fragments, SourceLocation where) {
    if (used_ != 0) [[unlikely]] {
        if (WriteStatus status = make_room(fragments); status.failed()) panic_for(status, where);
    }
    earlier_ = used_;
    for (const Fragment& fragment : fragments) {
        // Most fragments hold no line feed and fit: they only gather, here in the loop.
        if (fragment.last_line_feed() == Fragment::npos && fragment.text().size() <= kCapacity - used_) {
            append(fragment.text());
            continue;
        }
        if (WriteStatus status = put(fragment); status.failed()) [[unlikely]]
            panic_for(status, where);
    }
}

void StdoutWriter::panic_for(WriteStatus failure, SourceLocation where) {
    std::string message = "failed printing to stdout: ";
    switch (failure.code()) {
        case WriteStatus::kDirectWroteNothing: message += kDirectWriteZero; break;
        case WriteStatus::kFlushWroteNothing: message += kFlushZero; break;
        case WriteStatus::kNoErrorNumber: break;  // nothing to describe
        default: message += os_error_message(failure.code()); break;
    }
    panic(std::move(message), where);
}

StdoutWriter::WriteStatus StdoutWriter::make_room(std::span<const Fragment> fragments) {
    // A successful print leaves no line feed in the buffer: one at its end
    // means whole lines that a failed write left there.
    if (buffer_[used_ - 1] != '\n') return {};
    std::size_t size = 0;
    for (const Fragment& fragment : fragments) size += fragment.text().size();
    if (size <= kCapacity - used_) return {};
    return flush();
}

StdoutWriter::WriteStatus StdoutWriter::put(Fragment fragment) {
    if (fragment.last_line_feed() == Fragment::npos) return put_without_line_feed(fragment.text());

    const std::string_view text = fragment.text();
    const std::size_t head_size = fragment.last_line_feed() + 1;
    const std::string_view head(text.data(), head_size);
    const std::string_view tail(text.data() + head_size, text.size() - head_size);
    if (used_ == 0) {
        if (WriteStatus status = write_direct(head); status.failed()) return status;
    } else if (head.size() <= kCapacity - used_) {
        // Behind bytes of an unfinished line the head completes that line and
        // stays with it; behind whole lines it is a piece of its own.
        const bool completes_line = buffer_[used_ - 1] != '\n';
        append(head);
        if (WriteStatus status = flush(); status.failed()) {
            if (!completes_line) drop_own_bytes();
            return status;
        }
    } else {
        if (WriteStatus status = flush(); status.failed()) {
            drop_own_bytes();
            return status;
        }
        if (WriteStatus status = write_direct(head); status.failed()) return status;
    }
    if (tail.empty()) return {};
    return put_without_line_feed(tail);
}

StdoutWriter::WriteStatus StdoutWriter::put_without_line_feed(std::string_view text) {
    if (text.size() <= kCapacity - used_) {
        append(text);
        return {};
    }
    if (WriteStatus status = flush(); status.failed()) {
        drop_own_bytes();
        return status;
    }
    if (text.size() <= kCapacity) {
        append(text);
        return {};
    }
    return write_direct(text);
}

StdoutWriter::WriteStatus StdoutWriter::flush() {
    std::string_view pending(buffer_, used_);
    WriteStatus status = write_all(pending, WriteStatus::kFlushWroteNothing);
    const std::size_t written = used_ - pending.size();
    earlier_ = earlier_ > written ? earlier_ - written : 0;
    // What was not written moves to the front and goes out with the next report.
    if (!pending.empty()) std::memmove(buffer_, pending.data(), pending.size());
    used_ = pending.size();
    return status;
}

StdoutWriter::WriteStatus StdoutWriter::write_direct(std::string_view bytes) {
    return write_all(bytes, WriteStatus::kDirectWroteNothing);
}

StdoutWriter::WriteStatus StdoutWriter::write_all(std::string_view& bytes, int zero_count_code) {
    while (!bytes.empty()) {
        ssize_t written = write_call_(bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        const WriteStatus status = status_of_no_progress(written, zero_count_code);
        if (status.code() == WriteStatus::kRetry) continue;
        // A closed standard output swallows everything without complaint.
        // Consumed, not reset: the view keeps pointing into the buffer,
        // which the caller may memmove from.
        if (!status.failed()) bytes.remove_prefix(bytes.size());
        return status;
    }
    return {};
}

StdoutWriter::WriteStatus StdoutWriter::status_of_no_progress(ssize_t written, int zero_count_code) noexcept {
    if (written == 0) return WriteStatus(zero_count_code);
    const int error = errno;
    if (error == EINTR) return WriteStatus(WriteStatus::kRetry);
    if (error == EBADF) return {};
    return WriteStatus(error != 0 ? error : WriteStatus::kNoErrorNumber);
}

StdoutWriter::WriteStatus StdoutWriter::flush_after_first_write(ssize_t written) {
    if (written > 0) {
        const auto count = static_cast<std::size_t>(written);
        std::memmove(buffer_, buffer_ + count, used_ - count);
        used_ -= count;
        return flush();
    }
    const WriteStatus status = status_of_no_progress(written, WriteStatus::kFlushWroteNothing);
    if (status.code() == WriteStatus::kRetry) return flush();
    if (!status.failed()) used_ = 0;
    return status;
}

void StdoutWriter::append(std::string_view bytes) noexcept {
    if (bytes.empty()) return;  // an empty fragment may have no data pointer at all
    std::memcpy(buffer_ + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
}

StdoutWriter& stdout_writer() noexcept { return process_state::stdout_writer; }

namespace {
// Every panic report of a print points at the print routine, wherever the
// report came from.
constexpr SourceLocation kPrintLocation = SourceLocation::current();
}  // namespace

void print_stdout(std::span<const Fragment> fragments) { stdout_writer().print(fragments, kPrintLocation); }

SourceLocation print_stdout_location() noexcept { return kPrintLocation; }

}  // namespace quorvels::game
