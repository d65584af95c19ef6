"""Every fenced python block of the README and docs/ runs as written, each in a fresh interpreter; a block that
needs an optional library this interpreter lacks is skipped."""

from __future__ import annotations

import ast
import importlib.util
import re
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
DOCS = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]
FENCE = re.compile(r"^```python\n(.*?)^```$", re.M | re.S)
# The libraries of the extras; numpy and the distribution's own modules must be there.
OPTIONAL = {"gymnasium", "pettingzoo", "stable_baselines3", "sb3_contrib", "torch", "ray", "matplotlib"}
MISSING = re.compile(r"^ModuleNotFoundError: No module named '([\w.]+)'$", re.M)


def python_blocks(text: str) -> list[tuple[int, str]]:
    """The fenced python blocks of a Markdown text, each with the number of its first line of code."""
    return [(text.count("\n", 0, found.start(1)) + 1, found.group(1)) for found in FENCE.finditer(text)]


def imported_modules(code: str) -> set[str]:
    """The top-level modules that the code's own import statements name."""
    modules = set()
    for node in ast.walk(ast.parse(code)):
        if isinstance(node, ast.Import):
            modules.update(alias.name.split(".")[0] for alias in node.names)
        elif isinstance(node, ast.ImportFrom) and node.level == 0 and node.module:
            modules.add(node.module.split(".")[0])
    return modules


SNIPPETS = [(path.relative_to(ROOT).as_posix(), line, code) for path in DOCS
            for line, code in python_blocks(path.read_text(encoding="utf-8"))]


def test_blocks_are_found_with_their_lines_and_other_languages_left_out():
    text = "# title\n\n```python\nx = 1\n```\n\n```text\nnot code\n```\n\n    indented = 2\n\n```python\ny = 2\nz = 3\n```\n"
    assert python_blocks(text) == [(4, "x = 1\n"), (14, "y = 2\nz = 3\n")]


@pytest.mark.parametrize("path, line, code", SNIPPETS, ids=[f"{path}:{line}" for path, line, _ in SNIPPETS])
def test_the_snippet_runs_as_written(path, line, code, tmp_path):
    missing = sorted(name for name in imported_modules(code) & OPTIONAL if importlib.util.find_spec(name) is None)
    if missing:
        pytest.skip(f"needs {', '.join(missing)}")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=600, cwd=tmp_path)
    # An adapter of quorvels_env imports its library itself.
    found = MISSING.search(done.stderr)
    if done.returncode != 0 and found and found.group(1).split(".")[0] in OPTIONAL:
        pytest.skip(f"needs {found.group(1)}")
    assert done.returncode == 0, f"{path}:{line} failed:\n{done.stderr}"
