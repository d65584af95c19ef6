""".ci/run, with make and the interpreter search replaced: every step runs,
and any step that fails, with any exit status, fails the whole run."""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent

# A check of the clone's CI script: a wheel's or a package's test run has no part in it.
pytestmark = pytest.mark.tooling

STEPS = [
    "test PYTHON=py1", "sanitize PYTHON=py1", "test PYTHON=py2", "sanitize PYTHON=py2",
    "typecheck PYTHON=py1", "dist PYTHON=py1", "memcheck PYTHON=py1", "test-training PYTHON=py1",
    "fuzz PYTHON=py1 FUZZ_SECONDS=15",
    "fuzz PYTHON=py1 FUZZ_SECONDS=15 FUZZ_PORTABLE=1 FUZZ_HARNESSES=actions batch",
]

FAKE_MAKE = """#!/bin/sh
echo "$*" >> "$MAKE_LOG"
[ "$*" = "$FAILING_STEP" ] && exit "$FAILING_STATUS"
exit 0
"""


def run_ci(tmp_path, pythons, failing_step="", failing_status=0):
    tree = tmp_path / "tree"
    (tree / ".ci").mkdir(parents=True)
    (tree / "tools").mkdir()
    (tmp_path / "bin").mkdir()
    shutil.copy(ROOT / ".ci" / "run", tree / ".ci" / "run")
    scripts = {
        tree / "tools" / "find-pythons": "#!/bin/sh\n" + "".join(f"echo {p}\n" for p in pythons),
        tmp_path / "bin" / "make": FAKE_MAKE,
    }
    for path, text in scripts.items():
        path.write_text(text)
        path.chmod(0o755)
    log = tmp_path / "make.log"
    log.touch()
    env = {**os.environ, "PATH": f"{tmp_path / 'bin'}{os.pathsep}{os.environ['PATH']}", "MAKE_LOG": str(log),
           "FAILING_STEP": failing_step, "FAILING_STATUS": str(failing_status)}
    result = subprocess.run([str(tree / ".ci" / "run")], env=env, capture_output=True, timeout=60)
    return result, log.read_text().splitlines()


@pytest.mark.parametrize(
    ("failing_step", "failing_status"),
    [
        ("test PYTHON=py2", 5),  # pytest collected no tests
        ("sanitize PYTHON=py1", 2),
        ("fuzz PYTHON=py1 FUZZ_SECONDS=15 FUZZ_PORTABLE=1 FUZZ_HARNESSES=actions batch", 1),  # the last step
    ],
)
def test_a_failing_step_fails_the_run_after_every_step(tmp_path, failing_step, failing_status):
    result, calls = run_ci(tmp_path, ["py1", "py2"], failing_step, failing_status)
    assert calls == STEPS
    assert result.returncode == 1, result
    assert result.stderr.decode() == f"=== FAILED (exit {failing_status}): make {failing_step}\n"


def test_a_run_without_failures_passes(tmp_path):
    result, calls = run_ci(tmp_path, ["py1", "py2"])
    assert calls == STEPS
    assert (result.returncode, result.stderr) == (0, b""), result


def test_no_interpreter_fails_before_any_step(tmp_path):
    result, calls = run_ci(tmp_path, [])
    assert calls == []
    assert result.returncode == 1, result
    assert result.stderr.decode() == ".ci/run: no working CPython 3.12 or later found\n"
