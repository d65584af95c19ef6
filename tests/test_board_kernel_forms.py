"""The forms of the batched kernels (portable, SSE2, AVX2): QUORVELS_KERNELS
chooses one when quorvels_board loads, and the board tests that check what
the kernels compute pass under every form this machine runs, each form in a
child pytest."""

from __future__ import annotations

import atexit
import os
import platform
import subprocess
import sys
import tempfile
import typing

import pytest

import quorvels_board
from conftest import TESTS_DIR, _child_env, sanitizer_report

FORMS = ("portable", "sse2", "avx2")

# The board tests marked kernel_results check what the kernels compute (the
# draws among them: under every form they are the same ids); the main run
# covers the rest, whose results do not depend on the form.
BOARD_TESTS = sorted(name for name in os.listdir(TESTS_DIR) if name.startswith("test_board_") and name.endswith(".py"))

SHOW_FORM = """
try:
    import quorvels_board
except ImportError as error:
    print(type(error).__name__, error)
else:
    print(quorvels_board._kernel_form)
"""


def machine_forms() -> list[str]:
    """The forms this machine runs, read from the kernel's view of the processor."""
    if platform.machine() != "x86_64":
        return ["portable"]
    with open("/proc/cpuinfo") as cpuinfo:
        flags = next(line for line in cpuinfo if line.startswith("flags")).split()
    return ["portable", "sse2"] + (["avx2"] if "avx2" in flags else [])


MACHINE_FORMS = machine_forms()
BEST = MACHINE_FORMS[-1]


@pytest.mark.parametrize("value, expected", [
    (None, BEST),
    ("", BEST),
    *[(form, form) for form in MACHINE_FORMS],
])
def test_the_form_that_runs(child, value, expected):
    result = child(SHOW_FORM, env={"QUORVELS_KERNELS": value})
    assert (result.returncode, result.stdout, result.stderr) == (0, f"{expected}\n".encode(), b""), result


@pytest.mark.parametrize("value", ["neon", "AVX2", " sse2", "sse2,avx2", "portable\n", "\udcff"])
def test_a_name_that_is_no_form_fails_the_import(child, value):
    result = child(SHOW_FORM + "import quorvels_board\n", env={"QUORVELS_KERNELS": value})
    message = f"QUORVELS_KERNELS is {value!r}, which is not a kernel form; the forms are portable, sse2, avx2"
    assert result.returncode == 1, result
    # Caught once, then raised again by the next import: the choice is made on every load that fails.
    assert result.stdout == f"ImportError {message}\n".encode(), result
    assert result.stderr.decode().splitlines()[-1] == f"ImportError: {message}", result


@pytest.mark.parametrize("form", [form for form in FORMS if form not in MACHINE_FORMS])
def test_a_form_this_machine_does_not_run_fails_the_import(child, form):
    result = child(SHOW_FORM, env={"QUORVELS_KERNELS": form})
    message = (f"QUORVELS_KERNELS is {form!r}, a kernel form this machine does not run; "
               f"it runs {', '.join(MACHINE_FORMS)}")
    assert (result.returncode, result.stdout) == (0, f"ImportError {message}\n".encode()), result


# Per form, the child pytest and the file of its output.
FORM_RUNS: dict[str, tuple[subprocess.Popen, typing.IO[bytes]]] = {}


def start_beside_the_run() -> None:
    """Starts the kernel_results tests under each form this machine runs but this process
    does not, the children side by side. conftest.py calls it as soon as the main run has
    collected this file's tests, so that the children run beside the rest of the suite."""
    files = [os.path.join(TESTS_DIR, name) for name in BOARD_TESTS]
    for form in MACHINE_FORMS:
        if form == quorvels_board._kernel_form or form in FORM_RUNS:
            continue
        output = tempfile.TemporaryFile()
        run = subprocess.Popen(
            [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-m", "kernel_results", *files],
            cwd=os.path.dirname(TESTS_DIR), stdout=output, stderr=subprocess.STDOUT,
            env=_child_env({"QUORVELS_KERNELS": form}, testext=True))
        FORM_RUNS[form] = (run, output)


@atexit.register
def _stop_unfinished_runs() -> None:
    # A main run that stopped early (-x, an interrupt) leaves no child behind.
    for run, _ in FORM_RUNS.values():
        if run.poll() is None:
            run.kill()


@pytest.fixture(scope="module")
def board_test_runs():
    """Per form, the exit status and the output of its child pytest."""
    start_beside_the_run()
    results = {}
    for form, (run, output) in FORM_RUNS.items():
        run.wait(timeout=300)
        output.seek(0)
        results[form] = (run.returncode, output.read())
    return results


@pytest.mark.testext
@pytest.mark.parametrize("form", MACHINE_FORMS)
def test_the_kernel_results_are_the_same_under_each_form(board_test_runs, form):
    if form == quorvels_board._kernel_form:
        pytest.skip(f"this run itself runs the {form} kernels")
    returncode, output = board_test_runs[form]
    assert not sanitizer_report(output), output.decode()
    assert returncode == 0, output.decode()
    # The child's conftest refuses to run another form than the one asked for.
    assert b" passed" in output.splitlines()[-1], output.decode()
