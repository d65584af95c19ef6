"""The help text, the elapsed-time line and failed writes, on the real file
descriptor 1 of a child process."""

import json
import textwrap

import pytest

from durations import ELAPSED_PREFIX, is_elapsed_line, parse_duration_text
from packet_child import packets_of, run_packet_child

pytestmark = pytest.mark.testext

HELP_PIECES = [
    "欢迎使用 quorvels 游戏的强化学习 gym！\n\n",
    "本程序包含以下函数：\n\n",
    "1. step 函数：用于模拟游戏。\n\n",
    "   参数说明：\n\n",
    "   - player: 玩家，值为 1 表示红色青蛙，值为 2 表示蓝色青蛙。\n\n",
    "   - row: 行坐标，二维数组中的整数。\n\n",
    "   - col: 列坐标，二维数组中的整数。\n\n",
    "   - dir: 青蛙跳动的方向，整数表示。\n\n",
    "   - grow: 布尔值，表示是否跳过动作并成长荷叶。\n\n",
]
HELP_BYTES = [piece.encode() for piece in HELP_PIECES]

NOTE = "note: run with `QUORVELS_BACKTRACE=1` environment variable to display a backtrace\n"


def test_help_writes_each_piece_in_one_write_every_time(child):
    result, outcome = run_packet_child(
        child,
        """
        import io
        sys.stdout = io.StringIO()  # the reports do not go through sys.stdout
        t.print_help()
        first = packets()
        t.print_help()
        report([first, packets(), sys.stdout.getvalue()])
        """,
    )
    assert result.returncode == 0, result
    first, second, captured = outcome
    assert packets_of(first) == HELP_BYTES
    assert [len(piece) for piece in packets_of(first)] == [52, 32, 40, 20, 84, 51, 51, 51, 67]
    assert packets_of(second) == HELP_BYTES
    assert captured == ""


def test_elapsed_line_is_one_write(child):
    result, outcome = run_packet_child(
        child,
        """
        lines = []
        for _ in range(3):
            t.print_elapsed_from_now()
            lines.append(packets())
        report(lines)
        """,
    )
    assert result.returncode == 0, result
    for written in outcome:
        (line,) = packets_of(written)
        assert is_elapsed_line(line), line


def test_elapsed_line_from_a_start_later_or_far_earlier(child):
    # A start later than the clock's reading stands for a clock that went
    # backwards; the earliest start possible makes a span that only unsigned
    # arithmetic holds.
    result, outcome = run_packet_child(
        child,
        """
        written = []
        for start in starts:
            t.print_elapsed_since(*start)
            written.append(packets())
        report(written)
        """,
        starts=[(2**63 - 1, 999_999_999), (-(2**63), 0)],
    )
    assert result.returncode == 0, result
    later, earliest = (packets_of(written) for written in outcome)
    assert later == [ELAPSED_PREFIX + b"0ns\n"]
    (line,) = earliest
    assert is_elapsed_line(line), line
    seconds, _ = parse_duration_text(line[len(ELAPSED_PREFIX):-1])
    assert 2**63 <= seconds < 2**64, line


# Code shared by the children below: results go to the real standard output
# as JSON, whatever becomes of descriptor 1.
TARGET_PRELUDE = """\
import json, os, signal, sys
import _quorvels_testing as t

_real_stdout = os.dup(1)

def report(result):
    os.write(_real_stdout, json.dumps(result).encode())

def outcome(call, *args):
    try:
        call(*args)
    except BaseException as error:
        return [f"{type(error).__module__}.{type(error).__qualname__}", list(error.args)]
    return None

"""


def run_target_child(child, body, **data):
    bindings = "".join(f"{name} = json.loads({json.dumps(value)!r})\n" for name, value in data.items())
    result = child(TARGET_PRELUDE + bindings + textwrap.dedent(body))
    return result, (json.loads(result.stdout) if result.stdout else None)


@pytest.fixture(scope="module")
def panic_report(testext):
    file, line, column = testext.print_stdout_location()
    assert file == "src/game/console/stdout_writer.cpp"

    def report(message):
        return f"\nthread '<unnamed>' panicked at src/game/console/stdout_writer.cpp:{line}:{column}:\n{message}\n"

    return report


def test_closed_stdout_drops_everything_silently(child):
    result, outcome = run_target_child(
        child,
        """
        os.close(1)
        cells = bytearray([3] * 64)
        cells[27] = 0
        report([
            outcome(t.print_help),
            outcome(t.print_elapsed_from_now),
            outcome(t.step, cells, 1, 3, 3, 0, False),
            outcome(t.print_fragments, [b"no line feed", b" then one\\n"]),
            cells[19],
        ])
        """,
    )
    assert result.returncode == 0, result
    assert outcome == [None, None, None, None, 0]
    assert result.stderr == b""


FAILING_TARGETS = {
    "broken pipe": (
        """
        reader, writer = os.pipe()
        os.dup2(writer, 1)
        os.close(writer)
        os.close(reader)
        """,
        "failed printing to stdout: Broken pipe (os error 32)",
    ),
    "full disk": (
        """
        os.dup2(os.open("/dev/full", os.O_WRONLY), 1)
        """,
        "failed printing to stdout: No space left on device (os error 28)",
    ),
    "full non-blocking pipe": (
        """
        reader, writer = os.pipe()
        os.set_blocking(writer, False)
        os.dup2(writer, 1)
        for chunk in (b"x" * 4096, b"x"):
            try:
                while True:
                    os.write(1, chunk)
            except BlockingIOError:
                pass
        """,
        "failed printing to stdout: Resource temporarily unavailable (os error 11)",
    ),
}


@pytest.mark.parametrize(("setup", "message"), FAILING_TARGETS.values(), ids=FAILING_TARGETS.keys())
def test_failed_write_panics_and_the_board_keeps_the_move(child, panic_report, setup, message):
    result, outcome = run_target_child(
        child,
        "signal.signal(signal.SIGPIPE, signal.SIG_IGN)\n"
        + textwrap.dedent(setup)
        + textwrap.dedent("""
            cells = bytearray([3] * 64)
            cells[27] = 0
            step_failure = outcome(t.step, cells, 1, 3, 3, 0, False)
            report([step_failure, cells[19], outcome(t.print_help)])
            """),
    )
    assert result.returncode == 0, result
    panic = ["gym_runtime.PanicError", [message]]
    assert outcome == [panic, 0, panic]
    # The backtrace note ends the first report of the process only.
    assert result.stderr.decode() == panic_report(message) + NOTE + panic_report(message)


def test_unwritten_bytes_go_out_ahead_of_the_next_report(child, panic_report, tmp_path):
    target = tmp_path / "stdout"
    result, outcome = run_target_child(
        child,
        """
        import resource
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        os.dup2(os.open(target, os.O_WRONLY | os.O_CREAT | os.O_TRUNC), 1)
        _, hard = resource.getrlimit(resource.RLIMIT_FSIZE)

        def limited(size, call):
            # The write that reaches the limit is cut short; the next one fails.
            resource.setrlimit(resource.RLIMIT_FSIZE, (size, hard))
            try:
                return outcome(call)
            finally:
                resource.setrlimit(resource.RLIMIT_FSIZE, (hard, hard))

        line_failure = limited(10, t.print_elapsed_from_now)
        t.print_fragments([b"next\\n"])
        help_failure = limited(os.fstat(1).st_size + 10, t.print_help)
        t.print_fragments([b"end\\n"])
        report([line_failure, help_failure])
        """,
        target=str(target),
    )
    assert result.returncode == 0, result
    message = "failed printing to stdout: File too large (os error 27)"
    assert outcome == [["gym_runtime.PanicError", [message]]] * 2
    assert result.stderr.decode() == panic_report(message) + NOTE + panic_report(message)
    written = target.read_bytes()
    line, rest = written.split(b"\n", 1)
    assert is_elapsed_line(line + b"\n"), written
    # The rest of the failed help piece is dropped, the later pieces are not written.
    assert rest == b"next\n" + HELP_BYTES[0][:10] + b"end\n"
