"""The shared layers' process state exists once per process: quorvels_gym,
quorvels_board and the test extension, loaded together, meet one PanicError
class, one standard-output writer and one panic reporter."""

import re

import pytest

pytestmark = pytest.mark.testext

NOTE = b"note: run with `QUORVELS_BACKTRACE=1` environment variable to display a backtrace\n"

# Run in a child before the body of a test, indented as the body is.
CATCH = """
        import os, signal
        import _quorvels_testing as t
        import quorvels_board, quorvels_gym
        signal.signal(signal.SIGPIPE, signal.SIG_IGN)

        def caught(call, *args):
            try:
                call(*args)
            except BaseException as error:
                return error
            raise AssertionError("no exception raised")

        def step_into_a_closed_pipe():
            reader, writer = os.pipe()
            os.close(reader)
            saved = os.dup(1)
            os.dup2(writer, 1)
            try:
                return caught(quorvels_gym.Quorvels().step, 1, 0, 0, 0, True)
            finally:
                os.dup2(saved, 1)
    """


def test_one_panic_error_class_across_the_modules_and_the_test_extension(child):
    # quorvels_gym makes the class at its first panic; the test extension's
    # panic comes as the same class, and quorvels_board, fetching that
    # exception from Python code, knows it for a panic and resumes it.
    result = child(CATCH + """
        from_gym = step_into_a_closed_pipe()
        from_testext = caught(t.panic, "from the test extension")

        class Raising:
            def __index__(self):
                raise from_testext

        from_board = caught(quorvels_board.Boards, Raising())
        print(type(from_testext) is type(from_gym), type(from_board) is type(from_gym), from_board is not from_testext)
        print(type(from_gym).__module__, type(from_gym).__qualname__, from_board.args)
    """)
    assert result.returncode == 0, result
    assert result.stdout == b"True True True\ngym_runtime PanicError ('from the test extension',)\n", result
    assert b"A PanicError was fetched from Python code; resuming the panic.\n" in result.stderr, result


def test_one_writer_for_the_prints_of_every_extension(child):
    # The test extension's print leaves its line open in the writer's buffer;
    # quorvels_gym's elapsed-time line completes that same line.
    result = child("""
        import _quorvels_testing as t
        import quorvels_gym
        t.print_fragments([b"begun by the test extension, "])
        quorvels_gym.Quorvels().step(1, 0, 0, 0, True)
    """)
    assert (result.returncode, result.stderr) == (0, b""), result
    assert re.fullmatch("begun by the test extension, 代码执行时间: [^\n]+\n".encode(), result.stdout), result


def test_the_note_of_the_first_panic_report_is_written_once_per_process(child):
    result = child(CATCH + """
        caught(t.panic, "first")
        print(step_into_a_closed_pipe().args, flush=True)
    """)
    assert result.returncode == 0, result
    assert result.stdout == b"('failed printing to stdout: Broken pipe (os error 32)',)\n", result
    reports = result.stderr.split(b"\nthread '<unnamed>' panicked at ")[1:]
    assert [report.split(b":\n", 1)[1] for report in reports] == [
        b"first\n" + NOTE,
        b"failed printing to stdout: Broken pipe (os error 32)\n",
    ], result
