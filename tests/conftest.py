"""Shared fixtures: the private test extension and a child-process runner."""

from __future__ import annotations

import dataclasses
import functools
import importlib
import os
import subprocess
import sys
import textwrap

import pytest

TESTEXT_DIR = os.environ.get("QUORVELS_TESTEXT_DIR")
TESTS_DIR = os.path.dirname(os.path.abspath(__file__))


# One hook for the whole setup: a second definition would silently replace the first.
def pytest_configure(config):
    config.addinivalue_line("markers", "testext: needs the private test extension built by `make testext`")
    config.addinivalue_line("markers", "tooling: checks the clone's own tooling (.ci, tools), not the module")
    config.addinivalue_line("markers", "kernel_results: checks what the batched kernels compute; "
                            "tests/test_board_kernel_forms.py runs it again under each kernel form")
    _sanitizer_reports_to_files()
    # A special build (sanitizers) is put ahead of the installed module; make
    # sure the suite really runs against it.
    # A run asked to use one form of the batched kernels must really use it.
    form = os.environ.get("QUORVELS_KERNELS")
    if form:
        import quorvels_board

        if quorvels_board._kernel_form != form:
            raise pytest.UsageError(f"quorvels_board runs the {quorvels_board._kernel_form} kernels, not {form}")
    expected = os.environ.get("QUORVELS_EXPECT_MODULE_DIR")
    if expected:
        import quorvels_board
        import quorvels_gym

        for module in (quorvels_gym, quorvels_board):
            actual = os.path.dirname(os.path.abspath(module.__file__))
            if actual != os.path.abspath(expected):
                raise pytest.UsageError(f"{module.__name__} came from {actual}, not from {expected}")


def _child_env(extra: dict[str, str | None] | None, testext: bool = False) -> dict[str, str]:
    """The environment of a child: the suite's own modules (argument_objects) importable, and
    the test extension too with `testext`. A None in `extra` removes that variable."""
    env = dict(os.environ)
    path = [TESTEXT_DIR] if testext and TESTEXT_DIR else []
    env["PYTHONPATH"] = os.pathsep.join(p for p in (*path, TESTS_DIR, env.get("PYTHONPATH")) if p)
    env.pop("QUORVELS_BACKTRACE", None)
    for name, value in (extra or {}).items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env


# Sanitizer reports (make sanitize). Those of the test process go to files in
# QUORVELS_SANITIZER_REPORTS, since a report halts the process while pytest may
# hold descriptor 2; the make target fails on any file there. A child process
# reports on its own standard error, and the test that started it fails; an
# abort that a test expects is no report (a report exits with its own code).
SANITIZER_MARKERS = (
    b"ERROR: AddressSanitizer",
    b"ERROR: LeakSanitizer",
    b"SUMMARY: UndefinedBehaviorSanitizer",
    b": runtime error: ",
)


def _sanitizer_reports_to_files() -> None:
    directory = os.environ.get("QUORVELS_SANITIZER_REPORTS")
    if not directory:
        return
    import ctypes

    # Each preloaded runtime (ASan, UBSan) keeps its own report destination.
    for runtime in os.environ.get("LD_PRELOAD", "").split():
        path = os.path.join(directory, os.path.basename(runtime))
        ctypes.CDLL(runtime).__sanitizer_set_report_path(os.fsencode(path))


def sanitizer_report(stderr: bytes) -> bool:
    return any(marker in stderr for marker in SANITIZER_MARKERS)


@dataclasses.dataclass
class ChildResult:
    returncode: int
    stdout: bytes
    stderr: bytes

    def __str__(self) -> str:
        return (
            f"returncode={self.returncode}\n--- stdout ---\n{self.stdout!r}\n"
            f"--- stderr ---\n{self.stderr.decode('utf-8', 'replace')}"
        )


def run_child(code: str, *, env: dict[str, str | None] | None = None, stdout=subprocess.PIPE,
              timeout: float = 60, testext: bool = False) -> ChildResult:
    """Runs `code` in a fresh interpreter; standard output and error are bytes.

    Pass `stdout` to give the child another standard output (a file, a pipe
    end, subprocess.DEVNULL); the result's stdout is then b"". With `testext`
    the child can import the private test extension.
    """
    proc = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        stdout=stdout,
        stderr=subprocess.PIPE,
        env=_child_env(env, testext),
        timeout=timeout,
    )
    result = ChildResult(proc.returncode, proc.stdout or b"", proc.stderr)
    if sanitizer_report(proc.stderr):
        pytest.fail(f"a sanitizer reported an error in a child process:\n{result}", pytrace=False)
    return result


# Tests that need the private test extension carry the `testext` marker, so
# that `pytest -m "not testext"` runs the rest against an installed wheel
# alone (tests/check_dist.py). Asking for the `testext` fixture marks a test;
# one that reaches the extension only inside a child process says so with
# `pytest.mark.testext`, and only then does its child find the extension.
#
# The kernel-form runs collect the board test files only (test_board_*.py):
# a kernel_results test elsewhere would never run under the other forms.
def pytest_collection_modifyitems(items):
    for item in items:
        if "testext" in getattr(item, "fixturenames", ()):
            item.add_marker(pytest.mark.testext)
        if item.get_closest_marker("kernel_results") and not item.path.name.startswith("test_board_"):
            raise pytest.UsageError(f"{item.nodeid} checks kernel results outside the board test files")


# A test module with a function start_beside_the_run has it called once the
# run has collected its tests: work that its tests wait for then goes on beside
# the rest of the suite (test_board_kernel_forms.py).
def pytest_collection_finish(session):
    if session.config.option.collectonly:
        return
    started = set()
    for item in session.items:
        module = getattr(item, "module", None)
        start = getattr(module, "start_beside_the_run", None)
        if start is not None and module not in started:
            started.add(module)
            start()


@pytest.fixture(scope="session")
def testext():
    """The private test extension, built by `make testext`."""
    if not TESTEXT_DIR:
        pytest.fail("QUORVELS_TESTEXT_DIR is not set: run the tests through `make test`")
    sys.path.insert(0, TESTEXT_DIR)
    try:
        return importlib.import_module("_quorvels_testing")
    finally:
        sys.path.remove(TESTEXT_DIR)


@pytest.fixture
def child(request):
    """run_child, offering the test extension to the child of a marked test only."""
    return functools.partial(run_child, testext=request.node.get_closest_marker("testext") is not None)
