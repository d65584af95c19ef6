"""Standard-output faults end to end through Quorvels: a full non-blocking
pipe, and writes interrupted by signals while they block on a full pipe."""

import json
import os
import re
import signal
import subprocess
import sys
import textwrap
import time

from conftest import _child_env, sanitizer_report
from test_console_output import HELP_BYTES, elapsed_lines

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


def test_full_non_blocking_pipe_is_a_panic_and_the_instance_stays_usable(child, tmp_path):
    target = tmp_path / "stdout"
    result = child(FILL_STDOUT + f"""
real_stdout = os.dup(1)
reader, writer = os.pipe()
os.dup2(writer, 1)
fill_stdout()
q = Quorvels()
outcomes = []
for call in (lambda: q.step(1, 0, 0, 0, True), q.help):
    try:
        call()
        outcomes.append(None)
    except BaseException as error:
        outcomes.append([type(error).__name__, list(error.args)])
# Standard output that works again: the same instance writes normally.
os.dup2(os.open({str(target)!r}, os.O_WRONLY | os.O_CREAT | os.O_TRUNC), 1)
outcomes.append(q.step(2, 0, 0, 0, False))
outcomes.append(q.help())
os.write(real_stdout, json.dumps(outcomes).encode())
""")
    assert result.returncode == 0, result
    panic = ["PanicError", [EAGAIN_MESSAGE]]
    assert json.loads(result.stdout) == [panic, panic, None, None], result
    assert result.stderr.count(f":\n{EAGAIN_MESSAGE}\n".encode()) == 2, result
    # The line and the first help piece that could not go out lead the output.
    written = target.read_bytes()
    first_line, rest = written.split(b"\n", 1)
    assert len(elapsed_lines(first_line + b"\n")) == 1
    assert rest.startswith(HELP_BYTES[:52]), written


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
