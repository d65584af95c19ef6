"""The suite's own guards: a run against the wrong build of the module stops,
and under make sanitize every sanitizer report fails the run, whether it
comes from a child process or from the test process itself."""

import os
import signal
import subprocess
import sys

import pytest

import quorvels_gym
from conftest import TESTS_DIR, run_child

needs_sanitizers = pytest.mark.skipif(
    "libasan" not in os.environ.get("LD_PRELOAD", ""), reason="runs under make sanitize only"
)

# Python's allocator is plain malloc there, so ASan sees this buffer's bounds.
OVERFLOW = """
    import ctypes
    buffer = ctypes.create_string_buffer(100)
    ctypes.memset(ctypes.addressof(buffer), 0, 200)
"""


def run_pytest(tmp_path, test_source: str, **env: str) -> subprocess.CompletedProcess:
    """Runs pytest, with this suite's conftest as a plugin, on one test file made of `test_source`."""
    (tmp_path / "test_planted.py").write_text(test_source, encoding="utf-8")
    child_env = {**os.environ, "PYTHONPATH": os.pathsep.join(p for p in (TESTS_DIR, os.environ.get("PYTHONPATH")) if p)}
    child_env.update(env)
    return subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-p", "conftest", "test_planted.py"],
        cwd=tmp_path, env=child_env, capture_output=True, timeout=120,
    )


MODULE_TEST = "import quorvels_gym\n\ndef test_constructs():\n    assert quorvels_gym.Quorvels() is not None\n"


def test_a_run_against_another_module_folder_stops(tmp_path):
    actual = os.path.dirname(os.path.abspath(quorvels_gym.__file__))
    wrong = tmp_path / "elsewhere"
    result = run_pytest(tmp_path, MODULE_TEST, QUORVELS_EXPECT_MODULE_DIR=str(wrong))
    assert result.returncode == pytest.ExitCode.USAGE_ERROR, result
    assert result.stderr.decode() == f"ERROR: quorvels_gym came from {actual}, not from {wrong}\n\n", result


def test_a_run_against_the_expected_module_folder_goes_on(tmp_path):
    actual = os.path.dirname(os.path.abspath(quorvels_gym.__file__))
    result = run_pytest(tmp_path, MODULE_TEST, QUORVELS_EXPECT_MODULE_DIR=actual)
    assert result.returncode == pytest.ExitCode.OK, result
    assert b"1 passed" in result.stdout, result


@needs_sanitizers
def test_a_report_in_the_test_process_is_kept_for_make_sanitize(tmp_path):
    # The planted test overflows a buffer inside the pytest process itself,
    # where pytest holds descriptor 2; the report must land in the reports
    # folder, whose files fail make sanitize.
    reports = tmp_path / "reports"
    reports.mkdir()
    source = "def test_overflows():\n" + "".join(f"    {line.strip()}\n" for line in OVERFLOW.strip().splitlines())
    result = run_pytest(tmp_path, source, QUORVELS_SANITIZER_REPORTS=str(reports))
    assert result.returncode == 86, result
    kept = [path.read_bytes() for path in reports.iterdir()]
    assert len(kept) == 1, (kept, result)
    assert b"ERROR: AddressSanitizer: heap-buffer-overflow" in kept[0], kept[0]
    assert b"AddressSanitizer" not in result.stderr + result.stdout, result


@needs_sanitizers
def test_a_report_in_a_child_fails_the_test():
    with pytest.raises(pytest.fail.Exception) as caught:
        run_child(OVERFLOW)
    message = str(caught.value)
    assert message.startswith("a sanitizer reported an error in a child process:\nreturncode=86\n"), message
    assert "ERROR: AddressSanitizer: heap-buffer-overflow" in message, message


@needs_sanitizers
def test_an_expected_abort_is_not_a_report():
    result = run_child("import os; os.abort()")
    assert result.returncode == -signal.SIGABRT, result
