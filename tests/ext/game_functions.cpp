// Hooks into the step rules and console reports.
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
#include "game/console/source_location.h"

#include "game/console/clock.h"
#include "game/console/duration_text.h"
#include "game/console/os_error.h"
#include "game/console/reentrant_lock.h"
#include "game/console/reports.h"
#include "game/console/stdout_writer.h"
#include "game/console/utf8_lossy.h"
#include "game/rules/board.h"
#include "game/rules/rules.h"
#include "game/timed_step.h"
#include "python/envelope.h"
#include "testing_module.h"

namespace quorvels::testing {
namespace {

using python::call_envelope;
using python::Outcome;
using python::PyRef;

PyObject* bytes_of(std::string_view text) {
    // The explicit length keeps embedded NUL bytes and allows an empty text. The bytes are copied,
    // so callers may pass a view into a temporary that dies at the end of their statement.
    return PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// Returns null so that a caller can set the error and leave in one statement.
PyObject* value_error(const char* message) {
    PyErr_SetString(PyExc_ValueError, message);
    return nullptr;
}

bool to_int8(int value, std::int8_t& out) {
    // Checking before the cast keeps a value from wrapping: 127 passes, while 128 raises
    // OverflowError instead of turning into -128. The output is written only on success.
    if (value < -128 || value > 127) {
        PyErr_SetString(PyExc_OverflowError, "not a signed 8-bit integer");
        return false;
    }
    out = static_cast<std::int8_t>(value);
    return true;
}

// 64 cell bytes, each a cell code, into a board.
bool read_board(const Py_buffer& cells, game::Board& board) {
    if (cells.len != static_cast<Py_ssize_t>(game::kCellCount)) {
        PyErr_SetString(PyExc_ValueError, "a board is 64 cell bytes");
        return false;
    }
    // The copy comes before the check of the codes, so a refused buffer has already overwritten
    // the board; callers must drop the board when this returns false.
    std::memcpy(board.cells.data(), cells.buf, game::kCellCount);
    for (game::Cell cell : board.cells) {
        // Empty has the highest code, 3, so one comparison covers the whole range: a byte of 4 is
        // refused. The cast to unsigned would also make a negative code large and so refuse it.
        if (static_cast<unsigned>(cell) > static_cast<unsigned>(game::Cell::Empty)) {
            PyErr_SetString(PyExc_ValueError, "cell codes are 0 to 3");
            return false;
        }
    }
    return true;
}

PyObject* board_bytes(const game::Board& board) {
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(board.cells.data()), game::kCellCount);
}

// The fragments of a list of bytes objects; they stay owned by the list.
bool read_fragments(PyObject* list, std::vector<std::string_view>& fragments) {
    if (!PyList_Check(list)) {
        PyErr_SetString(PyExc_TypeError, "fragments are a list of bytes");
        return false;
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        char* data = nullptr;
        Py_ssize_t size = 0;
        // Passing a size pointer lets bytes with embedded NULs through. An item that is not bytes
        // sets a TypeError, and the fragments read before it stay in the vector.
        if (PyBytes_AsStringAndSize(PyList_GET_ITEM(list, i), &data, &size) < 0) return false;
        fragments.emplace_back(data, static_cast<std::size_t>(size));
    }
    return true;
}

PyObject* format_duration(PyObject*, PyObject* args) {
    unsigned long long seconds = 0;
    unsigned long nanoseconds = 0;
    PyObject* seconds_object = nullptr;
    PyObject* nanoseconds_object = nullptr;
    if (!PyArg_ParseTuple(args, "O!O!", &PyLong_Type, &seconds_object, &PyLong_Type, &nanoseconds_object)) {
        return nullptr;
    }
    // The numbers are parsed as int objects and converted here because the "K" and "k" formats do
    // not check for overflow. These calls raise OverflowError for a negative number or one too
    // large for the type.
    seconds = PyLong_AsUnsignedLongLong(seconds_object);
    if (PyErr_Occurred()) return nullptr;
    nanoseconds = PyLong_AsUnsignedLong(nanoseconds_object);
    if (PyErr_Occurred()) return nullptr;
    if (nanoseconds >= game::kNanosPerSecond) return value_error("nanoseconds lie below one second");
    // Nanoseconds below one second fit 32 bits, so this cast loses nothing after the check above.
    game::Duration duration{seconds, static_cast<std::uint32_t>(nanoseconds)};
    return bytes_of(game::format_duration(duration).view());
}

PyObject* elapsed_between(PyObject*, PyObject* args) {
    long long start_seconds = 0;
    unsigned int start_nanoseconds = 0;
    long long now_seconds = 0;
    unsigned int now_nanoseconds = 0;
    // The seconds are signed, so readings before the clock's zero can be passed as well.
    if (!PyArg_ParseTuple(args, "LILI", &start_seconds, &start_nanoseconds, &now_seconds, &now_nanoseconds)) {
        return nullptr;
    }
    if (start_nanoseconds >= game::kNanosPerSecond || now_nanoseconds >= game::kNanosPerSecond) {
        return value_error("nanoseconds lie below one second");
    }
    game::Duration elapsed = game::elapsed_between({start_seconds, start_nanoseconds}, {now_seconds, now_nanoseconds});
    // Py_BuildValue is variadic and reads exactly the type its format names; the cast makes the
    // seconds match "K".
    return Py_BuildValue("(KI)", static_cast<unsigned long long>(elapsed.seconds), elapsed.nanoseconds);
}

PyObject* os_error_text(PyObject*, PyObject* args) {
    int code = 0;
    if (!PyArg_ParseTuple(args, "i", &code)) return nullptr;
    // The described error is a temporary that lives until the end of this statement, long enough
    // for bytes_of() to copy the view.
    return bytes_of(game::describe_os_error(code).view());
}

PyObject* os_error_message(PyObject*, PyObject* args) {
    int code = 0;
    if (!PyArg_ParseTuple(args, "i", &code)) return nullptr;
    return bytes_of(game::os_error_message(code));
}

PyObject* utf8_lossy(PyObject*, PyObject* args) {
    Py_buffer input;
    if (!PyArg_ParseTuple(args, "y*", &input)) return nullptr;
    // Three bytes of room for each input byte is enough even if every one of them became U+FFFD,
    // which takes three bytes in UTF-8: two bad bytes would need six.
    std::string output(3 * static_cast<std::size_t>(input.len), '\0');
    std::size_t size = game::copy_utf8_lossy(
        std::string_view(static_cast<const char*>(input.buf), static_cast<std::size_t>(input.len)), output);
    PyBuffer_Release(&input);
    // Only the first `size` bytes are text; the rest of the string is still the NUL filler it was
    // created with.
    return bytes_of(std::string_view(output).substr(0, size));
}

PyObject* grow(PyObject*, PyObject* args) {
    Py_buffer cells;
    int player = 0;
    if (!PyArg_ParseTuple(args, "y*i", &cells, &player)) return nullptr;
    game::Board board;
    bool read = read_board(cells, board);
    // The outcome is kept in `read` so that a single release serves both the good and the bad
    // case. The board is a copy and does not need the buffer any more.
    PyBuffer_Release(&cells);
    if (!read) return nullptr;
    // The number is checked before frog_of() turns it into a cell, so only players 1 and 2 get
    // that far.
    if (!game::is_player(player)) return value_error("players are 1 and 2");
    game::grow_lily_pads(board, game::frog_of(player));
    return board_bytes(board);
}

PyObject* move(PyObject*, PyObject* args) {
    Py_buffer cells;
    int player = 0;
    int row = 0;
    int col = 0;
    int dir = 0;
    if (!PyArg_ParseTuple(args, "y*iiii", &cells, &player, &row, &col, &dir)) return nullptr;
    game::Board board;
    bool read = read_board(cells, board);
    PyBuffer_Release(&cells);
    if (!read) return nullptr;
    // The direction is range-checked as a plain int because the cast to the enum below checks
    // nothing; valid values run from 0 to kDirectionCount - 1.
    if (!game::is_player(player) || !game::on_board(row, col) || dir < 0 || dir >= game::kDirectionCount) {
        return value_error("a move needs a player, a cell on the board and a direction");
    }
    game::move_frog(board, game::frog_of(player), row, col, static_cast<game::Direction>(dir));
    return board_bytes(board);
}

// The full step on a bytearray of 64 cells, updated in place also when the
// elapsed-time line fails. Returns the range error's message or None.
PyObject* step(PyObject*, PyObject* args) {
    Py_buffer cells;
    int values[4] = {};
    int grow_flag = 0;
    // "w*" asks for a writable buffer, so a bytes object is refused here, before the step could
    // try to write into it. "p" takes any object and stores its truth value.
    if (!PyArg_ParseTuple(args, "w*iiiip", &cells, &values[0], &values[1], &values[2], &values[3], &grow_flag)) {
        return nullptr;
    }
    game::GameRecord record;
    record.flag = 0;
    std::int8_t narrow[4] = {};
    bool ok = read_board(cells, record.board);
    // The loop stops at the first failure, so the exception already set is the one raised. A row
    // of 300 ends here with OverflowError, while a row of 100 fits 8 bits and is left for
    // timed_step() to judge.
    for (int i = 0; ok && i < 4; ++i) ok = to_int8(values[i], narrow[i]);
    if (!ok) {
        PyBuffer_Release(&cells);
        return nullptr;
    }
    // The copy back and the release sit in a destructor so that they happen on a normal return and
    // also while an exception unwinds the lambda. That is how the caller's cells get updated even
    // when the step moved a frog and then failed to print.
    struct WriteBack {
        Py_buffer& cells;
        const game::GameRecord& record;
        ~WriteBack() {
            std::memcpy(cells.buf, record.board.cells.data(), game::kCellCount);
            PyBuffer_Release(&cells);
        }
    };
    return call_envelope([&]() -> Outcome<PyRef> {
        // From here on the guard owns the release. It is created only after the early exit above,
        // which releases for itself, so the buffer is given back exactly once on either path.
        WriteBack write_back{cells, record};
        std::optional<game::RangeError> error =
            game::timed_step(record, narrow[0], narrow[1], narrow[2], narrow[3], grow_flag != 0);
        // An empty optional means that the step was accepted; otherwise the message is returned as
        // a str and not raised.
        if (!error) return PyRef::new_ref(Py_None);
        return PyRef::steal(
            PyUnicode_FromStringAndSize(error->message.data(), static_cast<Py_ssize_t>(error->message.size())));
    });
}

PyObject* print_help(PyObject*, PyObject*) {
    return call_envelope([]() -> Outcome<PyRef> {
        game::print_help();
        return PyRef::new_ref(Py_None);
    });
}

PyObject* print_elapsed_from_now(PyObject*, PyObject*) {
    return call_envelope([]() -> Outcome<PyRef> {
        // The start is read in the argument itself, so the reported time covers little more than
        // the call.
        game::print_elapsed(game::read_clock());
        return PyRef::new_ref(Py_None);
    });
}

// print_elapsed() of a given start reading: a start later than the clock's
// reading stands for a clock that went backwards.
PyObject* print_elapsed_since(PyObject*, PyObject* args) {
    long long seconds = 0;
    unsigned int nanoseconds = 0;
    if (!PyArg_ParseTuple(args, "LI", &seconds, &nanoseconds)) return nullptr;
    if (nanoseconds >= game::kNanosPerSecond) return value_error("nanoseconds lie below one second");
    return call_envelope([&]() -> Outcome<PyRef> {
        game::print_elapsed({seconds, nanoseconds});
        return PyRef::new_ref(Py_None);
    });
}

PyObject* print_fragments(PyObject*, PyObject* list) {
    std::vector<std::string_view> texts;
    if (!read_fragments(list, texts)) return nullptr;
    // Neither vector copies any text: the fragments are made from views into the bytes objects, so
    // the caller's list has to keep those alive until the print is over.
    std::vector<game::Fragment> fragments(texts.begin(), texts.end());
    return call_envelope([&]() -> Outcome<PyRef> {
        game::print_stdout(fragments);
        return PyRef::new_ref(Py_None);
    });
}

PyObject* print_stdout_location(PyObject*, PyObject*) {
    game::SourceLocation where = game::print_stdout_location();
    return Py_BuildValue("(sII)", where.file_name(), where.line(), where.column());
}

// A writer over a scripted write call, for the cases that a real descriptor
// cannot produce on demand (zero counts, EINTR, short counts then failure).
struct WriteScript {
    std::vector<long> results;  // per call: >0 accept that many, 0 return 0, <0 fail with that errno
    std::size_t next = 0;
    // The offered bytes are copied because the pointer given to the write call is only good during
    // that call.
    std::vector<std::pair<std::string, long>> log;  // offered bytes and result of each call
};

// The script is allocated once and never deleted, so it stays usable during process exit whatever
// the order in which statics are destroyed. scripted_write() takes its answers from it, and the
// other scripted functions fill and read it.
WriteScript& write_script() {
    static auto* script = new WriteScript;
    return *script;
}

ssize_t scripted_write(const char* data, std::size_t size) {
    WriteScript& script = write_script();
    // With results {4, 0, -5} and 10 bytes offered each time, the calls return 4, then 0, then -1
    // with errno 5, and a fourth call accepts all 10 because the script has run out. A scripted 50
    // is cut to 10, since a write cannot accept more than it was offered.
    long result = script.next < script.results.size() ? script.results[script.next++] : static_cast<long>(size);
    if (result > static_cast<long>(size)) result = static_cast<long>(size);
    // The log keeps the scripted negative number, not the -1 that the writer sees. Logging also
    // comes before errno is set, because the allocations it makes could change errno.
    script.log.emplace_back(std::string(data, size), result);
    if (result < 0) {
        errno = static_cast<int>(-result);
        return -1;
    }
    return result;
}

// The optional lets scripted_reset() destroy the writer and build another in the same place. An
// empty optional is filled on each access, so callers can dereference the result directly.
std::optional<game::StdoutWriter>& scripted_writer() {
    static auto* writer = new std::optional<game::StdoutWriter>;
    if (!writer->has_value()) writer->emplace(scripted_write);
    return *writer;
}

PyObject* scripted_reset(PyObject*, PyObject*) {
    // The old writer goes and the new one is built before the script is replaced, so any write
    // made by either step lands in the old log and is thrown away with it.
    scripted_writer().reset();
    scripted_writer();
    write_script() = WriteScript{};
    Py_RETURN_NONE;
}

// Prints the fragments through the scripted writer; `results` scripts the
// coming write calls (the calls after them write everything).
PyObject* scripted_print(PyObject*, PyObject* args) {
    PyObject* list = nullptr;
    PyObject* results = nullptr;
    if (!PyArg_ParseTuple(args, "O!O!", &PyList_Type, &list, &PyList_Type, &results)) return nullptr;
    std::vector<std::string_view> texts;
    if (!read_fragments(list, texts)) return nullptr;
    std::vector<game::Fragment> fragments(texts.begin(), texts.end());
    WriteScript& script = write_script();
    // Only the results and the position start afresh. The log stays, so scripted_state() can
    // report the calls of several prints together.
    script.results.clear();
    script.next = 0;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(results); ++i) {
        long result = PyLong_AsLong(PyList_GET_ITEM(results, i));
        // -1 is also a valid entry, meaning failure with errno 1, so only a pending exception
        // tells a failed conversion from it. The entries converted before a bad one remain in the
        // script.
        if (result == -1 && PyErr_Occurred()) return nullptr;
        script.results.push_back(result);
    }
    return call_envelope([&]() -> Outcome<PyRef> {
        scripted_writer()->print(fragments, game::SourceLocation::current());
        return PyRef::new_ref(Py_None);
    });
}

// The write calls since the last look, as (offered bytes, result), and the bytes waiting in the buffer.
PyObject* scripted_state(PyObject*, PyObject*) {
    WriteScript& script = write_script();
    PyRef calls = PyRef::steal(PyList_New(0));
    if (!calls) return nullptr;
    for (const auto& [offered, result] : script.log) {
        PyObject* offered_bytes = bytes_of(offered);
        if (offered_bytes == nullptr) return nullptr;
        // "N" hands the reference to offered_bytes over to the tuple, so it is not released here.
        // PyList_Append() takes a reference of its own, and `call` drops its one at the end of
        // each round.
        PyRef call = PyRef::steal(Py_BuildValue("(Nl)", offered_bytes, result));
        if (!call || PyList_Append(calls.get(), call.get()) < 0) return nullptr;
    }
    // The log is emptied only once every entry is in the list, so a failure in the loop leaves it
    // whole for the next look.
    script.log.clear();
    PyRef buffered = PyRef::steal(bytes_of(scripted_writer()->buffered()));
    if (!buffered) return nullptr;
    // PyTuple_Pack() takes its own references, so both PyRefs still release theirs on return.
    return PyTuple_Pack(2, calls.get(), buffered.get());
}

// `threads` threads each take the writer's kind of lock, take it again, bump
// a plain counter and give both back, `rounds` times; the interpreter lock is
// released meanwhile. Returns the counter: threads * rounds unless the lock
// let two holders in at once.
PyObject* reentrant_lock_rounds(PyObject*, PyObject* args) {
    int threads = 0;
    long rounds = 0;
    if (!PyArg_ParseTuple(args, "il", &threads, &rounds)) return nullptr;
    // The lock and the counter are declared before the macro below because it opens a block, and
    // the counter is still needed after that block ends. The workers touch no Python object, which
    // is what allows them to run without the interpreter lock.
    game::ReentrantLock lock;
    long counter = 0;
    Py_BEGIN_ALLOW_THREADS
    std::vector<std::thread> workers;
    // With zero or a negative number of threads the loop starts none, and the result is 0.
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (long r = 0; r < rounds; ++r) {
                lock.lock();
                lock.lock();
                // The read and the write are kept apart on purpose: if two threads were inside
                // together, both could read 5 and both store 6, and the final count would come out
                // one short.
                long seen = counter;
                std::this_thread::yield();  // widen the window a second holder would need
                counter = seen + 1;
                // The first unlock only undoes the inner lock, so the thread still holds the lock
                // until the second one. Each lock() needs its own unlock(), or the other workers
                // would wait forever.
                lock.unlock();
                lock.unlock();
            }
        });
    }
    // Every worker must be joined before the vector goes, since destroying a std::thread that is
    // still joinable ends the process. Joining also makes the final counter visible to this
    // thread.
    for (std::thread& worker : workers) worker.join();
    Py_END_ALLOW_THREADS
    return PyLong_FromLong(counter);
}

}  // namespace

void add_game_functions(MethodTable& table) {
    table.push_back(
        {"format_duration", format_duration, METH_VARARGS, "format_duration(seconds, nanoseconds) as bytes."});
    table.push_back({"elapsed_between", elapsed_between, METH_VARARGS,
                     "elapsed_between((s0, ns0), (s1, ns1)) from four ints, as (seconds, nanoseconds)."});
    table.push_back({"os_error_text", os_error_text, METH_VARARGS, "describe_os_error(errno) as bytes."});
    table.push_back({"os_error_message", os_error_message, METH_VARARGS, "os_error_message(errno) as bytes."});
    table.push_back({"utf8_lossy", utf8_lossy, METH_VARARGS, "copy_utf8_lossy() of the bytes."});
    table.push_back({"grow", grow, METH_VARARGS, "grow_lily_pads() on 64 cell bytes for a player; new bytes."});
    table.push_back(
        {"move", move, METH_VARARGS, "move_frog(cells, player, row, col, dir) on 64 cell bytes; new bytes."});
    table.push_back({"step", step, METH_VARARGS,
                     "step(cells: bytearray, player, row, col, dir, grow): the range error message or None."});
    table.push_back({"print_help", print_help, METH_NOARGS, "print_help() to descriptor 1."});
    table.push_back({"print_elapsed_from_now", print_elapsed_from_now, METH_NOARGS,
                     "print_elapsed() of a reading taken just before."});
    table.push_back({"print_elapsed_since", print_elapsed_since, METH_VARARGS,
                     "print_elapsed() of the reading (seconds, nanoseconds)."});
    // METH_O passes the argument itself and not a tuple, which is why read_fragments() has to
    // check that it is a list.
    table.push_back({"print_fragments", print_fragments, METH_O, "One print_stdout() of a list of bytes."});
    table.push_back(
        {"print_stdout_location", print_stdout_location, METH_NOARGS, "(file, line, column) shown by print panics."});
    table.push_back({"scripted_reset", scripted_reset, METH_NOARGS, "A fresh scripted writer and script."});
    table.push_back({"reentrant_lock_rounds", reentrant_lock_rounds, METH_VARARGS,
                     "reentrant_lock_rounds(threads, rounds): the counter that the lock guarded."});
    table.push_back({"scripted_print", scripted_print, METH_VARARGS,
                     "scripted_print(fragments, results): one print through the scripted writer."});
    // Reading the state is not neutral: each call empties the log, so a test that needs the
    // entries twice has to keep the first result.
    table.push_back({"scripted_state", scripted_state, METH_NOARGS,
                     "([(offered, result), ...] since the last call, buffered bytes)."});
}

}  // namespace quorvels::testing
