"""A build against a free-threaded CPython stops at its first translation unit.

Such an interpreter marks its headers with Py_GIL_DISABLED in pyconfig.h.
Defining the macro on the command line over this interpreter's own headers
stands in for one. The refusal lives in src/python/python_api.h, so one
compile shows it, and a walk of the include graph shows that every
translation unit that reaches the C API reaches it through that header first.
The same walk shows that the game core reaches no Python at all and that its
rules reach nothing of the console.
"""

import os
import re
import shutil
import subprocess
import sysconfig
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
SRC = ROOT / "src"
MESSAGE = (
    "quorvels_gym needs a CPython with the global interpreter lock: the module relies on it to "
    "serialise every call, and a free-threaded build (Py_GIL_DISABLED) has none. "
    "Build with a standard CPython 3.12 or later."
)
COMPILER = os.environ.get("CXX", "c++")
PYTHON_INCLUDE = Path(sysconfig.get_paths()["include"])
THE_HEADER = SRC / "python" / "python_api.h"
# Headers of the interpreter (and of numpy, which sits on them) by name.
PYTHON_HEADERS = re.compile(r"(Python|pyconfig|structmember|frameobject|numpy/.*)\.h")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.MULTILINE)
# Everything compiled into a module or the test extension.
SURFACE_SOURCES = sorted(
    path for pattern in ("src/python/*.cpp", "src/gym/*.cpp", "src/board/*.cpp", "tests/ext/*.cpp")
    for path in ROOT.glob(pattern)
)
ALL_FILES = sorted(
    path for pattern in ("src/**/*.cpp", "src/**/*.h", "tests/ext/*.cpp", "tests/ext/*.h")
    for path in ROOT.glob(pattern)
)


def includes(path: Path) -> list[tuple[str, str]]:
    """The (delimiter, name) of each #include of `path`, in order."""
    return INCLUDE.findall(path.read_text(encoding="utf-8"))


def resolve(including: Path, name: str) -> Path | None:
    """The project file that a quoted include names, or None for any other file."""
    for folder in (including.parent, SRC):
        if (folder / name).is_file():
            return (folder / name).resolve()
    return None


def first_python_header_reached(path: Path, seen: set[Path]) -> Path | str | None:
    """Walks the includes depth-first, in order: the project header that
    first brings in the C API (THE_HEADER if all is well), the name of an
    interpreter header included directly, or None when no include reaches it."""
    for delimiter, name in includes(path):
        if PYTHON_HEADERS.fullmatch(name):
            return name
        target = resolve(path, name) if delimiter == '"' else None
        if target is None or target in seen:
            continue
        seen.add(target)
        if target == THE_HEADER:
            return THE_HEADER
        reached = first_python_header_reached(target, seen)
        if reached is not None:
            return reached
    return None


def test_sources_are_found():
    names = {str(path.relative_to(ROOT)) for path in SURFACE_SOURCES}
    assert {"src/gym/module.cpp", "src/board/board_module.cpp", "tests/ext/testing_module.cpp"} <= names


def test_only_the_one_header_includes_the_interpreter_headers():
    direct = {
        str(path.relative_to(ROOT)): names
        for path in ALL_FILES
        if (names := [name for _, name in includes(path) if PYTHON_HEADERS.fullmatch(name)])
    }
    assert direct == {"src/python/python_api.h": ["pyconfig.h", "Python.h"]}


@pytest.mark.parametrize("source", SURFACE_SOURCES, ids=lambda path: str(path.relative_to(ROOT)))
def test_every_surface_unit_reaches_the_c_api_through_the_one_header(source):
    assert first_python_header_reached(source, set()) == THE_HEADER


def test_the_game_core_reaches_no_python():
    reached = {
        str(path.relative_to(ROOT)): first_python_header_reached(path, set())
        for path in sorted(SRC.glob("game/**/*.*"))
    }
    assert {name: header for name, header in reached.items() if header is not None} == {}


def compile_only(source: str, *defines: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        [COMPILER, "-std=c++20", "-fsyntax-only", "-DPY_SSIZE_T_CLEAN", *defines,
         f"-I{SRC}", f"-I{PYTHON_INCLUDE}", source],
        cwd=ROOT, capture_output=True, text=True, timeout=120,
    )


def first_error(stderr: str) -> str:
    """The text of the first error diagnostic, without the compiler's "#error " prefix."""
    for line in stderr.splitlines():
        _, found, text = line.partition(": error: ")
        if found:
            return text.removeprefix("#error ")
    return ""


def project_files_reached(path: Path, seen: set[Path]) -> set[Path]:
    for delimiter, name in includes(path):
        target = resolve(path, name) if delimiter == '"' else None
        if target is not None and target not in seen:
            seen.add(target)
            project_files_reached(target, seen)
    return seen


def test_the_rules_reach_nothing_of_the_console():
    reached = {
        str(found.relative_to(ROOT))
        for path in SRC.glob("game/rules/*.*")
        for found in project_files_reached(path, set())
    }
    assert sorted(reached) == ["src/game/rules/board.h", "src/game/rules/direction.h", "src/game/rules/rules.h",
                               "src/game/rules/step.h"]


compiler_needed = pytest.mark.skipif(
    shutil.which(COMPILER) is None or not (PYTHON_INCLUDE / "pyconfig.h").is_file(),
    reason=f"needs a C++ compiler ({COMPILER}) and the Python headers",
)


# With the walk above, one unit's compile stands for every one of them.
@compiler_needed
def test_free_threaded_headers_stop_a_unit_with_the_reason_first():
    result = compile_only("src/gym/module.cpp", "-DPy_GIL_DISABLED=1")
    assert result.returncode != 0, result.stderr
    assert first_error(result.stderr) == f'"{MESSAGE}"', result.stderr


@compiler_needed
def test_the_same_compile_passes_with_the_interpreter_lock():
    result = compile_only("src/gym/module.cpp")
    assert (result.returncode, result.stderr) == (0, "")
