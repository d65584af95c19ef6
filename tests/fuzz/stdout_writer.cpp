// The line-buffered writer over a write call that the fuzzer scripts: short
// counts, zero counts, EINTR, EBADF and real errors, in long runs so that a
// descriptor can fail for a hundred prints and then work again.
//
// Two kinds of input. Arbitrary fragments: what the write call accepted
// (EBADF: all it was offered) followed by what waits in the buffer is always a
// prefix of everything handed over, and the whole of it after a print that did
// not fail; a failure panics with the text that belongs to it. Sequences of
// reports shaped like the game's (lines gathered from fragments or made in the
// buffer in place, pieces written whole): the accepted bytes, the buffer and every panic message equal
// those of a plain model that keeps only whole lines, and the accepted bytes
// are whole reports in the order made, a failed piece cut short at most.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "game/console/os_error.h"
#include "game/console/panic.h"
#include "game/console/stdout_writer.h"

namespace {

namespace game = quorvels::game;
constexpr std::size_t kCapacity = game::StdoutWriter::kCapacity;

// The results of the coming write calls, as runs of one result; calls beyond
// the script accept everything. > 0 accepts up to that many, 0 writes
// nothing, < 0 fails with that errno.
struct Script {
    struct Run {
        int result;
        int count;
    };
    std::vector<Run> runs;
    std::size_t run = 0;
    int used_of_run = 0;

    int next() {
        while (run < runs.size() && used_of_run == runs[run].count) {
            ++run;
            used_of_run = 0;
        }
        if (run == runs.size()) return 1 << 20;
        ++used_of_run;
        return runs[run].result;
    }
};

struct Descriptor {
    Script script;
    std::string sink;  // the bytes that counted as written
    int last_result = 0;
    bool last_from_buffer = false;
    const char* buffer = nullptr;
};

Descriptor* descriptor = nullptr;

ssize_t scripted_write(const char* data, std::size_t size) {
    FUZZ_CHECK(size > 0);
    int result = descriptor->script.next();
    if (result > 0 && static_cast<std::size_t>(result) > size) result = static_cast<int>(size);
    descriptor->last_result = result;
    descriptor->last_from_buffer = data >= descriptor->buffer && data < descriptor->buffer + kCapacity;
    if (result < 0) {
        if (-result == EBADF) descriptor->sink.append(data, size);  // a closed descriptor swallows it all
        errno = -result;
        return -1;
    }
    descriptor->sink.append(data, static_cast<std::size_t>(result));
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

Script consume_script(FuzzedDataProvider& input) {
    Script script;
    for (int n = input.ConsumeIntegralInRange(0, 16); n > 0; --n) {
        const int result = consume_result(input);
        script.runs.push_back({result, input.ConsumeBool() ? 1 : input.ConsumeIntegralInRange(1, 160)});
    }
    return script;
}

std::string message_for(int result, bool flush) {
    std::string message = "failed printing to stdout: ";
    if (result != 0) return message + game::os_error_message(-result);
    return message + (flush ? "failed to write the buffered data" : "failed to write whole buffer");
}

std::string consume_fragment(FuzzedDataProvider& input) {
    std::string bytes = input.ConsumeRandomLengthString(3000);
    for (char& c : bytes) {
        if (static_cast<unsigned char>(c) % 8 == 0) c = '\n';  // line feeds often enough to matter
    }
    return bytes;
}

void fuzz_fragments(FuzzedDataProvider& input, Descriptor& local, game::StdoutWriter& writer) {
    std::string handed_over;  // everything given to the writer that it still owes or has written
    for (int prints = input.ConsumeIntegralInRange(1, 6); prints > 0 && input.remaining_bytes() > 0; --prints) {
        std::vector<std::string> storage;
        std::vector<game::Fragment> fragments;
        for (int n = input.ConsumeIntegralInRange(0, 5); n > 0; --n) storage.push_back(consume_fragment(input));
        for (const std::string& fragment : storage) {
            // An empty fragment may come without any data pointer.
            fragments.push_back(fragment.empty() && input.ConsumeBool() ? std::string_view()
                                                                        : std::string_view(fragment));
        }
        std::string offered = handed_over;
        for (const game::Fragment& fragment : fragments) offered += fragment.text();

        bool panicked = false;
        try {
            writer.print(fragments, game::SourceLocation::current());
        } catch (const game::Panic& panic) {
            panicked = true;
            FUZZ_CHECK(local.last_result <= 0 && local.last_result != -EINTR && local.last_result != -EBADF);
            FUZZ_CHECK(panic.message() == message_for(local.last_result, local.last_from_buffer));
        }
        const std::string now = local.sink + std::string(writer.buffered());
        FUZZ_CHECK(writer.buffered().size() <= kCapacity);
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
}

// One report: a line gathers its fragments (none holds a line feed, their text
// is not empty) and ends with its own "\n"; a piece is one fragment that ends
// with a line feed and goes out as it is.
struct Report {
    bool line;
    std::vector<std::string> fragments;
    bool made_in_place = false;  // a line given to print_line instead of print

    std::string bytes() const {
        std::string all;
        for (const std::string& fragment : fragments) all += fragment;
        return all;
    }
};

Report consume_report(FuzzedDataProvider& input, int number) {
    // Numbered text, so that a report out of place or repeated shows.
    const std::string tag = "#" + std::to_string(number) + ":";
    Report report{input.ConsumeBool(), {}};
    const std::size_t body = input.ConsumeIntegralInRange<std::size_t>(0, 120);
    std::string text = tag + std::string(body, static_cast<char>('a' + number % 26));
    if (report.line) {
        const std::size_t cut = input.ConsumeIntegralInRange<std::size_t>(0, text.size());
        report.fragments = {text.substr(0, cut), text.substr(cut), "\n"};
        report.made_in_place = input.ConsumeBool();
    } else {
        // Line feeds inside a piece, as the help pieces end with two.
        for (int n = body == 0 ? 0 : input.ConsumeIntegralInRange(0, 3); n > 0; --n) {
            text[input.ConsumeIntegralInRange<std::size_t>(tag.size(), text.size() - 1)] = '\n';
        }
        report.fragments = {text + "\n"};
    }
    return report;
}

// The fixed start of every line given to print_line: the tag's "#".
constexpr std::string_view kLinePrefix = "#";
constexpr std::size_t kMaxLineText = 160;

void print_report(game::StdoutWriter& writer, const Report& report) {
    if (!report.made_in_place) {
        std::vector<game::Fragment> fragments(report.fragments.begin(), report.fragments.end());
        writer.print(fragments, game::SourceLocation::current());
        return;
    }
    const std::string bytes = report.bytes();
    const std::string_view text = std::string_view(bytes).substr(1, bytes.size() - 2);
    FUZZ_CHECK(text.size() <= kMaxLineText);
    writer.print_line<kLinePrefix, kMaxLineText>(
        [text](char* out) {
            std::memcpy(out, text.data(), text.size());
            return text.size();
        },
        game::SourceLocation::current());
}

// What must reach the descriptor, in plain terms: the lines that failed
// writes left behind, each whole, and the reports written in the order made.
class Model {
public:
    std::string sink;
    std::string pending;

    // The panic message the report must end in, or none.
    std::optional<std::string> print(const Report& report, Script& script) {
        const std::string bytes = report.bytes();
        if (!pending.empty() && pending.size() + bytes.size() > kCapacity) {
            // No room: the pending lines go first; if they fail, the report is dropped whole.
            if (auto failure = write(pending, script, true)) return failure;
        }
        if (pending.empty() && !report.line) {
            std::string piece = bytes;
            return write(piece, script, false);  // the rest of a failed piece is dropped
        }
        std::string all = pending + bytes;
        const std::size_t earlier = pending.size();
        const std::optional<std::string> failure = write(all, script, true);
        if (!failure) {
            pending.clear();
        } else if (report.line) {
            pending = all;
        } else {
            // Of a piece behind pending lines, only the lines stay.
            const std::size_t written = earlier + bytes.size() - all.size();
            pending = written < earlier ? pending.substr(written) : std::string();
        }
        return failure;
    }

private:
    // Writes until nothing is left; `bytes` keeps what a failure left unwritten.
    std::optional<std::string> write(std::string& bytes, Script& script, bool flush) {
        while (!bytes.empty()) {
            const int result = script.next();
            if (result > 0) {
                const std::size_t n = std::min(bytes.size(), static_cast<std::size_t>(result));
                sink += bytes.substr(0, n);
                bytes.erase(0, n);
            } else if (result == -EBADF) {
                sink += bytes;
                bytes.clear();
            } else if (result != -EINTR) {
                return message_for(result, flush);
            }
        }
        return std::nullopt;
    }
};

// The bytes that went out and the ones still pending read as reports in the
// order made, split at the "#" that starts each: every one whole, none twice,
// and only a piece that failed cut short.
void check_whole_reports(std::string_view stream, const std::vector<Report>& reports, const std::vector<bool>& failed) {
    std::size_t next = 0;
    while (!stream.empty()) {
        FUZZ_CHECK(stream.front() == '#');
        const std::size_t end = stream.find('#', 1);
        const std::string_view chunk = stream.substr(0, end);
        bool found = false;
        for (; next < reports.size() && !found; ++next) {
            const std::string bytes = reports[next].bytes();
            found = chunk == bytes || (!reports[next].line && failed[next] && bytes.starts_with(chunk));
        }
        FUZZ_CHECK(found);
        stream.remove_prefix(chunk.size());
    }
}

void fuzz_reports(FuzzedDataProvider& input, Descriptor& local, game::StdoutWriter& writer) {
    Script model_script = local.script;
    Model model;
    std::vector<Report> reports;
    std::vector<bool> failed;
    for (int n = input.ConsumeIntegralInRange(1, 220); n > 0 && input.remaining_bytes() > 0; --n) {
        reports.push_back(consume_report(input, static_cast<int>(reports.size())));
        const Report& report = reports.back();
        std::optional<std::string> message;
        try {
            print_report(writer, report);
        } catch (const game::Panic& panic) {
            message = panic.message();
        }
        const std::optional<std::string> expected = model.print(report, model_script);
        failed.push_back(expected.has_value());
        FUZZ_CHECK(message == expected);
        FUZZ_CHECK(local.sink == model.sink);
        FUZZ_CHECK(writer.buffered() == model.pending);
        FUZZ_CHECK(writer.buffered().size() <= kCapacity);
        FUZZ_CHECK(message || writer.buffered().empty());
    }
    check_whole_reports(local.sink + std::string(writer.buffered()), reports, failed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const bool reports = input.ConsumeBool();
    Descriptor local;
    local.script = consume_script(input);
    descriptor = &local;
    game::StdoutWriter writer(scripted_write);
    local.buffer = writer.buffered().data();
    if (reports) {
        fuzz_reports(input, local, writer);
    } else {
        fuzz_fragments(input, local, writer);
    }
    descriptor = nullptr;
    return 0;
}
