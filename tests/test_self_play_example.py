"""examples/self_play.py runs to its end and its counts describe whole boards."""

from __future__ import annotations

import os
import re
import subprocess
import sys

import pytest

pytest.importorskip("numpy")

EXAMPLE = os.path.join(os.path.dirname(__file__), os.pardir, "examples", "self_play.py")
BOARDS = 1024


def test_self_play_plays_legal_moves_and_counts_every_cell():
    try:
        import quorvels_board  # noqa: F401
    except ModuleNotFoundError:
        pytest.skip("quorvels_board is not installed")
    done = subprocess.run([sys.executable, EXAMPLE], capture_output=True, text=True, timeout=120)
    assert (done.returncode, done.stderr) == (0, "")
    lines = done.stdout.splitlines()
    rendered = [line for line in lines if re.fullmatch(r"[RBo.?]{8}", line)]
    assert len(rendered) == 16  # board 0 at the start and at the end
    counts = dict(re.findall(r"^ {4}(lily pads|red frogs|blue frogs|empty cells) +(\d+) ", done.stdout, re.M))
    assert set(counts) == {"lily pads", "red frogs", "blue frogs", "empty cells"}
    assert sum(map(int, counts.values())) == 64 * BOARDS
    # Moves copy frogs: both colours end with more than the three each began with.
    assert int(counts["red frogs"]) > 3 * BOARDS and int(counts["blue frogs"]) > 3 * BOARDS
    assert int(counts["lily pads"]) > 0
    # Most games end long before the last turn: their boards start again.
    resets = re.findall(r"^(\d+) boards that neither player could change started again$", done.stdout, re.M)
    assert len(resets) == 1 and int(resets[0]) > BOARDS
