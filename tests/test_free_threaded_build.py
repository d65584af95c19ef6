"""A build against a free-threaded CPython stops at its first translation unit.

Such an interpreter marks its headers with Py_GIL_DISABLED in pyconfig.h.
Defining the macro on the command line over this interpreter's own headers
stands in for one: every translation unit that reaches the C API must then
fail, and the first diagnostic must be the explanation.
"""

import os
import shutil
import subprocess
import sysconfig
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
MESSAGE = (
    "quorvels_gym needs a CPython with the global interpreter lock: the module relies on it to "
    "serialise every call, and a free-threaded build (Py_GIL_DISABLED) has none. "
    "Build with a standard CPython 3.12 or later."
)
COMPILER = os.environ.get("CXX", "c++")
PYTHON_INCLUDE = Path(sysconfig.get_paths()["include"])
# The game core never reaches the C API; everything else that is compiled does.
SURFACE_SOURCES = sorted(
    str(path.relative_to(ROOT))
    for pattern in ("src/python/*.cpp", "src/gym/*.cpp", "src/board/*.cpp", "tests/ext/*.cpp")
    for path in ROOT.glob(pattern)
)

pytestmark = [
    pytest.mark.skipif(shutil.which(COMPILER) is None, reason=f"no C++ compiler ({COMPILER})"),
    pytest.mark.skipif(not (PYTHON_INCLUDE / "pyconfig.h").is_file(), reason="no Python headers"),
]


def compile_only(source: str, *defines: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        [COMPILER, "-std=c++20", "-fsyntax-only", "-DPY_SSIZE_T_CLEAN", *defines,
         f"-I{ROOT / 'src'}", f"-I{PYTHON_INCLUDE}", source],
        cwd=ROOT, capture_output=True, text=True, timeout=120,
    )


def first_error(stderr: str) -> str:
    """The text of the first error diagnostic, without the compiler's "#error " prefix."""
    for line in stderr.splitlines():
        _, found, text = line.partition(": error: ")
        if found:
            return text.removeprefix("#error ")
    return ""


def test_sources_are_found():
    assert "src/gym/module.cpp" in SURFACE_SOURCES
    assert "src/board/board_module.cpp" in SURFACE_SOURCES
    assert "tests/ext/testing_module.cpp" in SURFACE_SOURCES


@pytest.mark.parametrize("source", SURFACE_SOURCES)
def test_free_threaded_headers_stop_the_build_with_the_reason(source):
    result = compile_only(source, "-DPy_GIL_DISABLED=1")
    assert result.returncode != 0, result.stderr
    assert first_error(result.stderr) == f'"{MESSAGE}"', result.stderr


def test_the_same_compile_passes_with_the_interpreter_lock():
    result = compile_only("src/gym/module.cpp")
    assert (result.returncode, result.stderr) == (0, "")
