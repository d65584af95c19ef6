// The line-buffered writer over a write call that the fuzzer scripts: short
// counts, zero counts, EINTR, EBADF and real errors, on arbitrary fragments.
//
// What the write call accepted (EBADF: all it was offered) followed by what
// waits in the buffer is always a prefix of everything handed over, and the
// whole of it after a print that did not fail; a failure panics with the text
// that belongs to it.
#include <fuzzer/FuzzedDataProvider.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "game/console/os_error.h"
#include "game/console/panic.h"
#include "game/console/stdout_writer.h"

namespace {

namespace game = quorvels::game;

struct Script {
    std::vector<int> results;  // > 0 accept up to that many, 0 write nothing, < 0 fail with that errno
    std::size_t next = 0;
    std::string sink;          // the bytes that counted as written
    int last_result = 0;
};

Script* script = nullptr;

ssize_t scripted_write(const char* data, std::size_t size) {
    FUZZ_CHECK(size > 0);
    int result = script->next < script->results.size() ? script->results[script->next++] : static_cast<int>(size);
    if (result > 0 && static_cast<std::size_t>(result) > size) result = static_cast<int>(size);
    script->last_result = result;
    if (result < 0) {
        if (-result == EBADF) script->sink.append(data, size);  // a closed descriptor swallows it all
        errno = -result;
        return -1;
    }
    script->sink.append(data, static_cast<std::size_t>(result));
    return result;
}

constexpr int kErrors[] = {EINTR, EBADF, EAGAIN, EPIPE, ENOSPC, EIO, EFBIG};

int consume_result(FuzzedDataProvider& input) {
    switch (input.ConsumeIntegralInRange(0, 3)) {
        case 0: return input.ConsumeIntegralInRange(1, 4096);
        case 1: return 0;
        case 2: return -kErrors[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kErrors) - 1)];
        default: return 1 << 20;  // everything offered
    }
}

std::string consume_fragment(FuzzedDataProvider& input) {
    std::string bytes = input.ConsumeRandomLengthString(3000);
    for (char& c : bytes) {
        if (static_cast<unsigned char>(c) % 8 == 0) c = '\n';  // line feeds often enough to matter
    }
    return bytes;
}

// The panic message for the write call's last result. A zero count names the
// kind of write: a failed flush leaves the unwritten bytes in the buffer, a
// direct write happens only while the buffer is empty.
std::string expected_panic(int result, bool buffer_empty) {
    std::string message = "failed printing to stdout: ";
    if (result != 0) return message + game::os_error_message(-result);
    return message + (buffer_empty ? "failed to write whole buffer" : "failed to write the buffered data");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    Script local;
    script = &local;
    for (int n = input.ConsumeIntegralInRange(0, 24); n > 0; --n) local.results.push_back(consume_result(input));

    game::StdoutWriter writer(scripted_write);
    std::string handed_over;  // everything given to the writer that it still owes or has written
    for (int prints = input.ConsumeIntegralInRange(1, 6); prints > 0 && input.remaining_bytes() > 0; --prints) {
        std::vector<std::string> storage;
        std::vector<game::Fragment> fragments;
        for (int n = input.ConsumeIntegralInRange(0, 5); n > 0; --n) {
            storage.push_back(consume_fragment(input));
        }
        for (const std::string& fragment : storage) {
            // An empty fragment may come without any data pointer.
            fragments.push_back(fragment.empty() && input.ConsumeBool() ? std::string_view() : std::string_view(fragment));
        }
        std::string offered = handed_over;
        for (const game::Fragment& fragment : fragments) offered += fragment.text();

        bool panicked = false;
        try {
            writer.print(fragments, game::SourceLocation::current());
        } catch (const game::Panic& panic) {
            panicked = true;
            FUZZ_CHECK(local.last_result <= 0 && local.last_result != -EINTR && local.last_result != -EBADF);
            FUZZ_CHECK(panic.message() == expected_panic(local.last_result, writer.buffered().empty()));
        }
        const std::string now = local.sink + std::string(writer.buffered());
        FUZZ_CHECK(writer.buffered().size() <= game::StdoutWriter::kCapacity);
        FUZZ_CHECK(now.starts_with(handed_over));
        if (panicked) {
            FUZZ_CHECK(offered.starts_with(now));
        } else {
            FUZZ_CHECK(now == offered);
            // A line feed sends out everything before it; bytes that a failed
            // flush left behind may still wait until the next one.
            if (offered.find('\n', handed_over.size()) != std::string::npos) {
                FUZZ_CHECK(writer.buffered().find('\n') == std::string_view::npos);
            }
        }
        handed_over = now;
    }
    script = nullptr;
    return 0;
}
