"""The layers of src/ and what each may include: the game core nothing but
itself, the CPython layer the core, each module's surface the two of them
and never the other module's. The walk of the include graph checks the
sources; the compiles check that the build itself refuses anything else,
with the flags that the development tree gives each layer's sources."""

import json
import os
import re
import shlex
import subprocess
from pathlib import Path

import pytest

from conftest import TESTEXT_DIR

ROOT = Path(__file__).resolve().parent.parent
SRC = ROOT / "src"
MAY_INCLUDE = {
    "game": {"game"},
    "python": {"game", "python"},
    "gym": {"game", "python", "gym"},
    "board": {"game", "python", "board"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
# The target whose sources stand for each layer in the compiles.
LAYER_TARGETS = {"game": "quorvels_game", "python": "quorvels_python", "gym": "quorvels_gym_surface",
                 "board": "quorvels_board"}


def layer_files() -> list[Path]:
    return sorted(path for layer in MAY_INCLUDE for path in (SRC / layer).rglob("*") if path.suffix in (".h", ".cpp"))


def test_every_include_names_a_file_of_a_layer_that_the_including_layer_may_use():
    wrong = []
    for path in layer_files():
        layer = path.relative_to(SRC).parts[0]
        for name in INCLUDE.findall(path.read_text(encoding="utf-8")):
            target = SRC / name
            if ".." in Path(name).parts or not target.is_file() or Path(name).parts[0] not in MAY_INCLUDE[layer]:
                wrong.append(f"{path.relative_to(ROOT)}: {name}")
    assert wrong == []


def test_the_walk_sees_every_layer():
    assert {path.relative_to(SRC).parts[0] for path in layer_files()} == set(MAY_INCLUDE)


@pytest.fixture(scope="module")
def layer_commands():
    """Per layer, the compiler's arguments for one source of the layer's target, with
    neither source nor output: the include roots that the build gives the layer."""
    if not TESTEXT_DIR:
        pytest.fail("QUORVELS_TESTEXT_DIR is not set: run the tests through `make test`")
    database = Path(TESTEXT_DIR).parent / "compile_commands.json"
    entries = json.loads(database.read_text(encoding="utf-8"))
    commands = {}
    for layer, target in LAYER_TARGETS.items():
        entry = next(e for e in entries if f"/CMakeFiles/{target}.dir/src/{layer}/" in e["output"])
        arguments = shlex.split(entry["command"])
        for flag in ("-o", "-c"):
            at = arguments.index(flag)
            del arguments[at:at + 2]
        commands[layer] = (arguments, entry["directory"])
    return commands


def a_header_of(layer: str) -> str:
    return sorted(path.relative_to(SRC).as_posix() for path in (SRC / layer).glob("*.h"))[0]


@pytest.mark.testext
@pytest.mark.parametrize("including", list(MAY_INCLUDE))
@pytest.mark.parametrize("included", list(MAY_INCLUDE))
def test_the_build_compiles_an_include_of_a_layer_only_where_it_may_be_used(layer_commands, tmp_path, including,
                                                                            included):
    header = a_header_of(included)
    probe = tmp_path / "probe.cpp"
    probe.write_text(f'#include "{header}"\n', encoding="utf-8")
    arguments, directory = layer_commands[including]
    # Preprocessing finds every include or fails at the first missing one.
    result = subprocess.run([*arguments, "-E", "-o", os.devnull, str(probe)], cwd=directory, capture_output=True,
                            text=True, timeout=120)
    if included in MAY_INCLUDE[including]:
        assert (result.returncode, result.stderr) == (0, "")
    else:
        assert result.returncode != 0
        assert f"fatal error: {header}: No such file or directory" in result.stderr, result.stderr
