"""Successful calls allocate nothing on the heap, counted with the malloc
counter of the test extension preloaded into a child interpreter: a step of
Quorvels, and the Boards methods with out=, on large batches (which
give up the interpreter lock) and small ones alike.

A loop's own constant cost cancels out between two lengths of it; what
remains is per call. numpy's arrays allocate a little in every buffer export
of their own (numpy 2: two blocks), so the board loops pass them through
memoryviews made once, which export without allocating: what remains is the
module's own."""

import os
import subprocess

import pytest

from conftest import TESTEXT_DIR

# The counter is built beside the test extension.
pytestmark = pytest.mark.testext

COUNTER = """
import ctypes, itertools, sys
allocations = ctypes.CDLL(None).quorvels_heap_allocations
allocations.restype = ctypes.c_ulonglong

def measure(loop, n):
    before = allocations()
    loop(n)
    return allocations() - before

def per_call(loops, short, long):
    # The first round fills the once-filled slots, creates the writer, lets
    # numpy keep its buffer descriptions, and grows the interpreter's frame
    # stack to the depth that the measured round runs at.
    [measure(loop, 10) for loop in loops]
    print(*[measure(loop, long) - measure(loop, short) for loop in loops], file=sys.stderr)
"""

GYM_LOOPS = """
from quorvels_gym import Quorvels
q = Quorvels()

def positional(n):
    for _ in itertools.repeat(None, n):
        q.step(1, 0, 0, 0, True)

def keywords(n):
    for _ in itertools.repeat(None, n):
        q.step(player=1, row=0, col=0, dir=0, grow=False)

def mixed(n):
    for _ in itertools.repeat(None, n):
        q.step(2, 7, grow=True, col=7, dir=7)

def help(n):
    for _ in itertools.repeat(None, n):
        q.help()

per_call([positional, keywords, mixed, help], 2000, 4000)
"""

BOARD_LOOPS = """
import numpy as np
from quorvels_board import ACTIONS, Boards
rng = np.random.default_rng(0)

def loop_for(n, columns):
    boards = Boards(n)
    np.asarray(boards)[...] = rng.integers(0, 4, (n, 8, 8), dtype=np.uint8)
    actions = rng.integers(-1, 9, (n, 5))
    if columns == "int64 columns":
        arguments = [actions[:, i] for i in range(5)]
    elif columns == "int16 and bool":
        arguments = [np.ascontiguousarray(actions[:, i], np.int16) for i in range(4)] + [actions[:, 4] > 3]
    else:
        arguments = [1, 3, 3, 0, False]
    arguments = [a if isinstance(a, (int, bool)) else memoryview(a) for a in arguments]
    out = memoryview(np.empty(n, np.int8))
    masks = memoryview(np.empty((n, 8, 8, 8), bool))
    planes = memoryview(np.empty((n, 4, 8, 8), np.float32))
    counts = memoryview(np.empty((n, 4), np.int32))
    changeable = memoryview(np.empty(n, bool))
    player, row, col, dir, grow = arguments
    # The readers take players that are all 1 or 2, in the same form.
    sides = rng.integers(1, 3, n)
    sides = 2 if columns == "single values" else memoryview(sides if columns == "int64 columns" else sides.astype(np.int16))
    flat_masks = memoryview(np.empty((n, ACTIONS), bool))
    drawn = memoryview(np.empty(n, np.int16))
    if columns == "single values":
        ids, where = 512, True
    else:
        ids, where = memoryview(rng.integers(-1, 514, n)), memoryview(rng.random(n) < 0.7)
    def loop(count):
        for _ in itertools.repeat(None, count):
            boards.step(player, row, col, dir, grow, out=out)
            boards.legal_moves(2, out=masks)
            boards.observe(sides, out=planes)
            boards.counts(out=counts)
            boards.can_change(sides, out=changeable)
            boards.legal_actions(sides, out=flat_masks)
            boards.step_actions(sides, ids, where=where, out=out)
            boards.step_actions(sides, ids, out=out)
            boards.sample_actions(sides, where=where, out=drawn)
            boards.random_step(sides, out=drawn)
            boards.step(player, row, col, dir, grow, where=where, out=out)
    return loop

per_call([loop_for(n, columns) for n in (100, 5000)
          for columns in ("int64 columns", "int16 and bool", "single values")], 200, 400)
"""


@pytest.fixture
def counted_child(child):
    """Runs a script after COUNTER in a child with the malloc counter preloaded."""
    if "libasan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("the sanitizer runtime interposes malloc itself; counted in the normal build")
    counter = os.path.join(TESTEXT_DIR, "libmalloc_counter.so")

    def run(script, **kwargs):
        return child(COUNTER + script, env={"LD_PRELOAD": counter, "PYTHONMALLOC": "malloc"}, **kwargs)

    return run


@pytest.mark.parametrize(
    ("loops", "expected"),
    [(GYM_LOOPS, b"0 0 0 0\n"), (BOARD_LOOPS, b"0 0 0 0 0 0\n")],
    ids=["quorvels_gym", "quorvels_board"],
)
def test_successful_calls_allocate_nothing(counted_child, loops, expected):
    result = counted_child(loops, stdout=subprocess.DEVNULL)
    assert (result.returncode, result.stderr) == (0, expected), result


@pytest.mark.parametrize("make", ["Quorvels()", "Boards(1)"])
def test_the_counter_counts(counted_child, make):
    # Guards the tests above against a counter that never moves.
    result = counted_child(
        f"""
from quorvels_gym import Quorvels
from quorvels_board import Boards
before = allocations()
kept = [{make} for _ in range(1000)]
print(allocations() - before >= 1000, file=sys.stderr)
"""
    )
    assert (result.returncode, result.stderr) == (0, b"True\n"), result
