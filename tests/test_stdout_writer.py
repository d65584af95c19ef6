"""Line buffering and write failures of the writer, driven through a scripted
write call so that every result of write(2) can be produced on demand.

A script lists the results of the coming write calls: n > 0 accepts n bytes,
0 returns 0, -e fails with errno e; calls beyond the script accept all.
"""

import errno

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

CAPACITY = 1024
PREFIX = "failed printing to stdout: "


@pytest.fixture
def writer(testext):
    testext.scripted_reset()
    return testext


def as_bytes(fragments):
    return [f.encode() if isinstance(f, str) else f for f in fragments]


def print_all(writer, prints):
    """Runs each (fragments, script) print; returns the offered bytes of every write call."""
    for fragments, script in prints:
        writer.scripted_print(as_bytes(fragments), script)
    calls, buffered = writer.scripted_state()
    return [offered for offered, _ in calls], buffered


def panic_message(call):
    with pytest.raises(BaseException) as caught:
        call()
    error = caught.value
    assert f"{type(error).__module__}.{type(error).__qualname__}" == "gym_runtime.PanicError"
    (message,) = error.args
    return message


X = "x" * 1000
SUCCESS = {
    "a line gathers in the buffer": ([(["代码执行时间: ", "12.345µs", "\n"], [])], ["代码执行时间: 12.345µs\n"], ""),
    "a line feed inside a fragment": ([(["ab", "c\nd", "e\n"], [])], ["abc\n", "de\n"], ""),
    "a piece with an empty buffer goes out directly": ([(["help\n\n", "more\n\n"], [])], ["help\n\n", "more\n\n"], ""),
    "up to the last line feed": ([(["a\nb\nc"], [])], ["a\nb\n"], "c"),
    "the tail waits for the next print": ([(["a\nb"], []), (["c\n"], [])], ["a\n", "bc\n"], ""),
    "no line feed, no write": ([(["ab", "cd"], [])], [], "abcd"),
    "a fragment that does not fit flushes first": ([([X, "y" * 100], [])], [X], "y" * 100),
    "the buffer fills exactly": ([(["x" * 1000, "y" * 24], [])], [], "x" * 1000 + "y" * 24),
    "exactly full, then the line feed": ([(["x" * 1023, "\n"], [])], ["x" * 1023 + "\n"], ""),
    "a head that does not fit: flush, then direct": ([([X, "y" * 100 + "\nz"], [])], [X, "y" * 100 + "\n"], "z"),
    "larger than the buffer goes out directly": ([(["ab", "y" * 1025], [])], ["ab", "y" * 1025], ""),
    "short counts continue with the rest": ([(["hello\n"], [3, 1])], ["hello\n", "lo\n", "o\n"], ""),
    "EINTR repeats the write": ([(["a", "\n"], [-errno.EINTR])], ["a\n", "a\n"], ""),
    "EBADF counts as written": ([(["ab", "\n"], [-errno.EBADF]), (["c\n"], [])], ["ab\n", "c\n"], ""),
}


@pytest.mark.parametrize(("prints", "offered", "buffered"), SUCCESS.values(), ids=SUCCESS.keys())
def test_line_buffering(writer, prints, offered, buffered):
    assert print_all(writer, prints) == (as_bytes(offered), buffered.encode())


FAILURES = {
    "zero count on a direct write": (
        ["piece\n\n", "next\n\n"], [0], "failed to write whole buffer", ["piece\n\n"], ""),
    "zero count on a flush": (["line", "\n"], [0], "failed to write the buffered data", ["line\n"], "line\n"),
    "broken pipe after a short flush": (
        ["line", "\n"], [2, -errno.EPIPE], "Broken pipe (os error 32)", ["line\n", "ne\n"], "ne\n"),
    "full disk after a short direct write drops the rest": (
        ["help\n\n", "more\n\n"], [2, -errno.ENOSPC], "No space left on device (os error 28)",
        ["help\n\n", "lp\n\n"], ""),
    "EAGAIN keeps the whole line": (
        ["a", "\n"], [-errno.EAGAIN], "Resource temporarily unavailable (os error 11)", ["a\n"], "a\n"),
    "a failed flush stops the print and drops its unfinished line": (
        [X, "y" * 100, "z"], [-errno.EIO], "Input/output error (os error 5)", [X], ""),
    "a failed flush before a direct head": (
        [X, "y" * 100 + "\n"], [-errno.EIO], "Input/output error (os error 5)", [X], ""),
}


@pytest.mark.parametrize(("fragments", "script", "message", "offered", "buffered"), FAILURES.values(),
                         ids=FAILURES.keys())
def test_write_failure_panics(writer, fragments, script, message, offered, buffered):
    assert panic_message(lambda: writer.scripted_print(as_bytes(fragments), script)) == PREFIX + message
    assert print_all(writer, []) == (as_bytes(offered), buffered.encode())


def test_unwritten_bytes_go_out_ahead_of_the_next_report(writer):
    panic_message(lambda: writer.scripted_print([b"first ", b"line\n"], [4, -errno.EPIPE]))
    writer.scripted_print([b"second\n"], [])
    offered, buffered = print_all(writer, [])
    assert offered == [b"first line\n", b"t line\n", b"t line\nsecond\n"]
    assert buffered == b""


EPIPE = -errno.EPIPE
LINE = ["代码执行时间: ", "1µs", "\n"]
LINE_BYTES = "代码执行时间: 1µs\n"
PIECE = "piece\n\n"
LONG_LINE = ["x" * 1000, "\n"]
RECOVERY = {
    "a piece behind a failed line: the line stays, the piece is dropped": (
        [(LINE, [EPIPE], True), ([PIECE], [EPIPE], True)],
        [LINE_BYTES, LINE_BYTES + PIECE], LINE_BYTES),
    "a piece cut short behind a line that went out: its rest is dropped": (
        [(LINE, [EPIPE], True), ([PIECE], [len(LINE_BYTES.encode()) + 2, EPIPE], True)],
        [LINE_BYTES, LINE_BYTES + PIECE, PIECE[2:]], ""),
    "failed lines queue up whole and go out in one write": (
        [(LINE, [EPIPE], True), (LINE, [EPIPE], True), (LINE, [], False)],
        [LINE_BYTES, LINE_BYTES * 2, LINE_BYTES * 3], ""),
    "a report that does not fit behind failed lines is dropped whole": (
        [(LONG_LINE, [EPIPE], True), (LINE, [EPIPE], True), (["p" * 30 + PIECE], [EPIPE], True)],
        ["x" * 1000 + "\n"] * 3, "x" * 1000 + "\n"),
    "failed lines that leave no room go out on their own first": (
        [(LONG_LINE, [EPIPE], True), (LINE, [], False)],
        ["x" * 1000 + "\n", "x" * 1000 + "\n", LINE_BYTES], ""),
}


@pytest.mark.parametrize(("prints", "offered", "buffered"), RECOVERY.values(), ids=RECOVERY.keys())
def test_what_failed_prints_leave_behind(writer, prints, offered, buffered):
    for fragments, script, panics in prints:
        if panics:
            panic_message(lambda: writer.scripted_print(as_bytes(fragments), script))
        else:
            writer.scripted_print(as_bytes(fragments), script)
    assert print_all(writer, []) == (as_bytes(offered), buffered.encode())


def model_writes(fragments):
    """The writes and the buffer left by printing the fragments when every write succeeds."""
    writes, buffer = [], b""

    def without_line_feed(text):
        nonlocal buffer
        if len(buffer) + len(text) <= CAPACITY:
            buffer += text
            return
        if buffer:
            writes.append(buffer)
            buffer = b""
        if len(text) <= CAPACITY:
            buffer = text
        else:
            writes.append(text)

    for fragment in fragments:
        cut = fragment.rfind(b"\n") + 1
        if cut == 0:
            without_line_feed(fragment)
            continue
        head, tail = fragment[:cut], fragment[cut:]
        if buffer and len(buffer) + len(head) <= CAPACITY:
            writes.append(buffer + head)
        else:
            if buffer:
                writes.append(buffer)
            writes.append(head)
        buffer = b""
        without_line_feed(tail)
    return writes, buffer


fragment = st.one_of(
    st.binary(max_size=40).map(lambda b: b.replace(b"\n", b"")),
    st.lists(st.sampled_from([b"a", b"\n", b"bc"]), max_size=8).map(b"".join),
    st.integers(900, 1100).map(lambda n: b"z" * n),
    st.integers(1, 1100).map(lambda n: b"q" * (n - 1) + b"\n"),
)


@settings(max_examples=150)
@given(st.lists(st.lists(fragment, max_size=5), max_size=4))
def test_line_buffering_model(testext, prints):
    testext.scripted_reset()
    for fragments in prints:
        testext.scripted_print(fragments, [])
    calls, buffered = testext.scripted_state()
    flat = [f for fragments in prints for f in fragments]
    assert ([offered for offered, _ in calls], buffered) == model_writes(flat)


@pytest.mark.parametrize("threads, rounds", [(1, 1000), (8, 2000)])
def test_writer_lock_admits_one_holder_and_lets_it_take_the_lock_again(testext, threads, rounds):
    assert testext.reentrant_lock_rounds(threads, rounds) == threads * rounds
