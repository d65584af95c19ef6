"""Isolated subinterpreters refuse the module with ImportError, and the main
interpreter stays well. (Legacy subinterpreters, which reach the entry point
and get its own refusal, are in test_module.py.)

CPython 3.13 refuses a single-phase module in an isolated interpreter before
its entry point runs. CPython 3.12 runs the entry point first and refuses the
module afterwards, so there the isolated interpreter is the first one the
module saw, and the main interpreter, coming second, is refused in turn.
"""

import sys

from test_module import SUBINTERPRETER_IMPORT

ISOLATED = f"""
import os, sys
try:
    import _interpreters  # 3.13

    def run_isolated(code):
        interpreter = _interpreters.create("isolated")
        try:
            return _interpreters.exec(interpreter, code)
        finally:
            _interpreters.destroy(interpreter)
except ImportError:
    import _xxsubinterpreters  # 3.12

    def run_isolated(code):
        interpreter = _xxsubinterpreters.create(isolated=True)
        try:
            return _xxsubinterpreters.run_string(interpreter, code)
        finally:
            _xxsubinterpreters.destroy(interpreter)

code = {SUBINTERPRETER_IMPORT!r}
"""


def run_isolated_twice_then_main(child, main_first):
    result = child(ISOLATED + f"""
if {main_first}:
    import quorvels_gym
assert run_isolated(code) is None
assert run_isolated(code) is None
try:
    import quorvels_gym
except ImportError as error:
    os.write(1, b"main refused: " + str(error).encode() + b"\\n")
else:
    quorvels_gym.Quorvels().step(1, 0, 0, 0, True)
    os.write(1, b"main ok\\n")
""")
    assert result.returncode == 0, result
    lines = result.stdout.split(b"\n")
    # The interpreter's own refusal; only its class is ours to check.
    assert [line.split(b":")[0] for line in lines[:2]] == [b"ImportError", b"ImportError"], result
    return lines[2:]


def test_isolated_subinterpreter_refuses_and_main_keeps_working(child):
    rest = run_isolated_twice_then_main(child, main_first=True)
    assert rest[0].startswith("代码执行时间: ".encode()) and rest[1:] == [b"main ok", b""], rest


def test_isolated_subinterpreter_before_main(child):
    rest = run_isolated_twice_then_main(child, main_first=False)
    if sys.version_info >= (3, 13):
        assert rest[0].startswith("代码执行时间: ".encode()) and rest[1:] == [b"main ok", b""], rest
    else:
        assert rest == [
            b"main refused: quorvels_gym does not support subinterpreters; see the section "
            b'"Subinterpreters" in the quorvels_gym README',
            b"",
        ], rest
