"""Standard-output faults end to end through Quorvels: descriptors that fail
(a broken pipe, a full device, a full non-blocking pipe) and then work again,
and writes interrupted by signals while they block on a full pipe."""

import json
import os
import re
import signal
import subprocess
import sys
import textwrap
import time

import pytest
from conftest import _child_env, sanitizer_report
from test_console_output import DURATION, HELP_BYTES, PREFIX, elapsed_lines

EAGAIN_MESSAGE = "failed printing to stdout: Resource temporarily unavailable (os error 11)"

FILL_STDOUT = """
import json, os, signal
from quorvels_gym import Quorvels

def fill_stdout():
    # Fills the pipe on descriptor 1 to the last byte; returns how many went in.
    os.set_blocking(1, False)
    filled = 0
    for chunk in (b"." * 4096, b"."):
        try:
            while True:
                filled += os.write(1, chunk)
        except BlockingIOError:
            pass
    return filled
"""


# The child makes descriptor 1 fail in one of three ways, runs the calls of a
# sequence, with "restore" pointing descriptor 1 at a working file, and
# reports each call's outcome on the real standard output.
FAULT_CHILD = FILL_STDOUT + """
real_stdout = os.dup(1)
signal.signal(signal.SIGPIPE, signal.SIG_IGN)
if kind == "broken pipe":
    reader, writer = os.pipe()
    os.close(reader)
    os.dup2(writer, 1)
elif kind == "full device":
    os.dup2(os.open("/dev/full", os.O_WRONLY), 1)
else:
    reader, writer = os.pipe()
    os.dup2(writer, 1)
    fill_stdout()
q = Quorvels()

def restore():
    os.dup2(os.open(target, os.O_WRONLY | os.O_CREAT | os.O_TRUNC), 1)

calls = {"step": lambda: q.step(1, 0, 0, 0, True), "help": q.help, "restore": restore}
outcomes = []
for name in sequence:
    try:
        outcomes.append(calls[name]())
    except BaseException as error:
        outcomes.append([type(error).__name__, list(error.args)])
os.write(real_stdout, json.dumps(outcomes).encode())
"""

FAULT_MESSAGES = {
    "broken pipe": "failed printing to stdout: Broken pipe (os error 32)",
    "full device": "failed printing to stdout: No space left on device (os error 28)",
    "full non-blocking pipe": EAGAIN_MESSAGE,
}
HELP_PIECES = [piece + b"\n\n" for piece in HELP_BYTES.split(b"\n\n")[:-1]]
ALL_PIECES = [("piece", n) for n in range(1, 10)]
MAX_LINE = len(PREFIX) + len("999.999999ms") + 1


def reports_in(output: bytes) -> list:
    """Reads output as whole reports: ("line", bytes) or ("piece", number); anything else fails."""
    reports = []
    while output:
        if output.startswith(PREFIX) and b"\n" in output:
            line, output = output.split(b"\n", 1)
            assert DURATION.fullmatch(line[len(PREFIX):]), line
            reports.append(("line", line + b"\n"))
            continue
        number = next((n for n, piece in enumerate(HELP_PIECES, 1) if output.startswith(piece)), None)
        assert number is not None, f"not a whole report: {output[:80]!r}"
        reports.append(("piece", number))
        output = output[len(HELP_PIECES[number - 1]):]
    return reports


def kinds(reports):
    return [report if report[0] == "piece" else "line" for report in reports]


SEQUENCES = {
    # The stale line stays; the help piece that failed behind it never comes back.
    "failed step, failed help, restore, step": (["step", "help", "restore", "step"], ["line", "line"]),
    "failed help alone, restore, help": (["help", "restore", "help"], ALL_PIECES),
    "failed steps, failed help, restore, help": (
        ["step"] * 3 + ["help", "restore", "help"], ["line"] * 3 + ALL_PIECES),
    # Lines pile up only while they fit; the newest are dropped whole. Checked below.
    "120 failed steps, restore, step": (["step"] * 120 + ["restore", "step"], None),
}


@pytest.mark.parametrize("kind", FAULT_MESSAGES)
@pytest.mark.parametrize(("sequence", "expected"), SEQUENCES.values(), ids=SEQUENCES.keys())
def test_a_restored_stdout_receives_whole_reports_only(child, tmp_path, kind, sequence, expected):
    target = tmp_path / "stdout"
    bindings = f"kind = {kind!r}\nsequence = {sequence!r}\ntarget = {str(target)!r}\n"
    result = child(bindings + FAULT_CHILD)
    assert result.returncode == 0, result
    restored = sequence.index("restore")
    panic = ["PanicError", [FAULT_MESSAGES[kind]]]
    assert json.loads(result.stdout) == [panic] * restored + [None] * (len(sequence) - restored), result
    reports = reports_in(target.read_bytes())
    if expected is not None:
        assert kinds(reports) == expected
        return
    # The oldest failed lines that fit in the writer's buffer, then the new line.
    assert kinds(reports) == ["line"] * len(reports)
    kept = sum(len(line) for _, line in reports[:-1])
    assert 1024 - MAX_LINE < kept <= 1024, reports


INTERRUPTED_CHILD = FILL_STDOUT + """
handled = []
signal.signal(signal.SIGUSR1, lambda *_: handled.append(1))
signal.siginterrupt(signal.SIGUSR1, True)  # no SA_RESTART: a blocked write fails with EINTR
q = Quorvels()
filled = fill_stdout()
os.set_blocking(1, True)
os.write(2, b"filled %d\\n" % filled)
try:
    q.help()
    q.step(1, 0, 0, 0, True)
except BaseException as error:
    os.write(2, b"FAILED %r\\n" % error)
os.write(2, b"handled %d\\n" % len(handled))
"""


def blocked_in_write_to_stdout(pid: int) -> bool:
    # /proc/PID/syscall names the system call a blocked thread sits in: write
    # (number 1 on x86-64 Linux) on descriptor 1.
    with open(f"/proc/{pid}/syscall") as f:
        fields = f.read().split()
    return fields[:2] == ["1", "0x1"]


def signal_pending(pid: int, number: int) -> bool:
    with open(f"/proc/{pid}/status") as f:
        status = dict(line.split(":\t", 1) for line in f.read().splitlines() if ":\t" in line)
    pending = int(status["SigPnd"], 16) | int(status["ShdPnd"], 16)
    return bool(pending & (1 << (number - 1)))


def wait_for(proc, condition, what, seconds=30):
    deadline = time.monotonic() + seconds
    while not condition():
        if proc.poll() is not None:
            raise AssertionError(f"the child ended before {what}: {proc.stderr.read().decode(errors='replace')}")
        if time.monotonic() > deadline:
            raise AssertionError(f"gave up waiting until {what}")
        time.sleep(0.001)


def test_writes_interrupted_by_signals_are_repeated_whole():
    # The child blocks writing the first help piece into its full pipe. Each
    # signal delivered then ends that write with EINTR, which the writer
    # repeats; only after three of them does the pipe get drained.
    proc = subprocess.Popen(
        [sys.executable, "-c", textwrap.dedent(INTERRUPTED_CHILD)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=_child_env(None),
    )
    try:
        filled_line = proc.stderr.readline()
        assert filled_line.startswith(b"filled "), filled_line
        filled = int(filled_line.split()[1])
        for _ in range(3):
            wait_for(proc, lambda: blocked_in_write_to_stdout(proc.pid), "the child blocks in write(1, ...)")
            os.kill(proc.pid, signal.SIGUSR1)
            wait_for(proc, lambda: not signal_pending(proc.pid, signal.SIGUSR1), "the signal is delivered")
        out, err = proc.communicate(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert not sanitizer_report(err), err.decode(errors="replace")
    assert proc.returncode == 0, err.decode(errors="replace")
    assert b"FAILED" not in err and b"panicked" not in err, err.decode(errors="replace")
    assert re.fullmatch(rb"handled [1-3]\n", err), err
    assert out[:filled] == b"." * filled
    assert out[filled:filled + len(HELP_BYTES)] == HELP_BYTES
    assert len(elapsed_lines(out[filled + len(HELP_BYTES):])) == 1
