"""What help() and step() write to file descriptor 1, end to end, in child processes."""

import os
import re
import socket
import subprocess

import pytest

HELP_BYTES = (
    "欢迎使用 quorvels 游戏的强化学习 gym！\n\n"
    "本程序包含以下函数：\n\n"
    "1. step 函数：用于模拟游戏。\n\n"
    "   参数说明：\n\n"
    "   - player: 玩家，值为 1 表示红色青蛙，值为 2 表示蓝色青蛙。\n\n"
    "   - row: 行坐标，二维数组中的整数。\n\n"
    "   - col: 列坐标，二维数组中的整数。\n\n"
    "   - dir: 青蛙跳动的方向，整数表示。\n\n"
    "   - grow: 布尔值，表示是否跳过动作并成长荷叶。\n\n"
).encode()
PREFIX = "代码执行时间: ".encode()
DURATION = re.compile(rb"(0|[1-9][0-9]*)(\.[0-9]*[1-9])?(s|ms|\xc2\xb5s|ns)")


def elapsed_lines(output: bytes) -> list[bytes]:
    """Splits output into elapsed-time lines, checking the form of each."""
    lines = output.split(b"\n")
    assert lines[-1] == b"", output
    for line in lines[:-1]:
        assert line.startswith(PREFIX), output
        assert DURATION.fullmatch(line[len(PREFIX):]), line
    return lines[:-1]


def read_packets(sock: socket.socket) -> list[bytes]:
    packets = []
    while packet := sock.recv(1 << 16):
        packets.append(packet)
    return packets


def run_with_packets(child, code):
    """Runs code with a SOCK_SEQPACKET socket as stdout: one packet per write(2)."""
    ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    with ours:
        with theirs:
            result = child(code, stdout=theirs.fileno())
        assert result.returncode == 0, result
        return read_packets(ours)


def test_help_writes_its_nine_pieces_in_nine_writes(child):
    packets = run_with_packets(child, """
        from quorvels_gym import Quorvels
        q = Quorvels()
        q.help()
        q.help()
    """)
    assert b"".join(packets) == HELP_BYTES * 2
    assert len(HELP_BYTES) == 448
    assert len(packets) == 18
    assert all(packet.endswith(b"\n\n") for packet in packets)


def test_each_applied_step_writes_one_line_in_one_write(child):
    packets = run_with_packets(child, """
        from quorvels_gym import Quorvels
        q = Quorvels()
        q.step(1, 0, 0, 0, True)
        q.step(2, 3, 4, 7, False)
        for bad in [(0, 0, 0, 0, False), (1, 8, 0, 0, True), (1, 0, 0, 0, 1), (1, 2), (1, 300, 0, 0, True)]:
            try:
                q.step(*bad)
            except (ValueError, TypeError, OverflowError):
                pass
        q.step(player=2, row=7, col=7, dir=7, grow=False)
    """)
    assert len(packets) == 3
    for packet in packets:
        assert len(elapsed_lines(packet)) == 1


def test_replacing_sys_stdout_captures_nothing(child):
    result = child("""
        import io, sys
        from quorvels_gym import Quorvels
        captured = io.StringIO()
        sys.stdout = captured
        q = Quorvels()
        q.help()
        q.step(1, 0, 0, 0, True)
        sys.stdout = sys.__stdout__
        assert captured.getvalue() == "", captured.getvalue()
    """)
    assert result.returncode == 0, result
    assert result.stdout.startswith(HELP_BYTES)
    assert len(elapsed_lines(result.stdout[len(HELP_BYTES):])) == 1


def test_closed_stdout_is_silent(child):
    result = child("""
        import os
        from quorvels_gym import Quorvels
        os.close(1)
        q = Quorvels()
        assert q.help() is None
        assert q.step(1, 0, 0, 0, True) is None
        os.write(2, b"done")
    """)
    assert (result.returncode, result.stderr) == (0, b"done"), result


PANIC_PROBE = """
    import os, signal, sys
    from quorvels_gym import Quorvels
    signal.signal(signal.SIGPIPE, signal.SIG_IGN)
    q = Quorvels()
    classes = []
    for call in (lambda: q.step(1, 0, 0, 0, True), q.help, lambda: q.step(2, 0, 0, 0, False)):
        try:
            try:
                call()
            except Exception:
                os.write(2, b"caught by except Exception\\n")
        except BaseException as error:
            classes.append(type(error))
            os.write(2, ("RESULT " + type(error).__name__ + " " + repr(error.args) + "\\n").encode())
    assert len(set(classes)) == 1 and len(classes) == 3
"""


def _broken_pipe():
    read_end, write_end = os.pipe()
    os.close(read_end)
    return write_end


@pytest.mark.parametrize(
    "make_stdout, text",
    [
        (_broken_pipe, "Broken pipe (os error 32)"),
        (lambda: os.open("/dev/full", os.O_WRONLY), "No space left on device (os error 28)"),
    ],
    ids=["broken pipe", "full device"],
)
def test_failed_writes_raise_panic_error(child, make_stdout, text):
    fd = make_stdout()
    try:
        result = child(PANIC_PROBE, stdout=fd)
    finally:
        os.close(fd)
    assert result.returncode == 0, result
    message = f"failed printing to stdout: {text}"
    results = [line for line in result.stderr.splitlines() if line.startswith(b"RESULT ")]
    assert results == [f"RESULT PanicError ('{message}',)".encode()] * 3, result
    assert b"caught by except Exception" not in result.stderr
    assert result.stderr.count(f":\n{message}\n".encode()) == 3, result
    assert b"' panicked at src/game/console/stdout_writer.cpp:" in result.stderr, result
