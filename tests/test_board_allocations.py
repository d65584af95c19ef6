"""Boards.step and legal_moves with out= allocate nothing on the heap, large
batches (which give up the interpreter lock) and small ones alike; counted
with the preloaded malloc counter of the test extension.

numpy's arrays allocate a little in every buffer export of their own (numpy
2: two blocks), so the arrays are passed through memoryviews made once, which
export without allocating: what remains is the module's own."""

import os
import subprocess

import pytest

from conftest import TESTEXT_DIR

pytestmark = pytest.mark.testext

COUNT = """
import ctypes, itertools, sys
import numpy as np
from quorvels_board import Boards

allocations = ctypes.CDLL(None).quorvels_heap_allocations
allocations.restype = ctypes.c_ulonglong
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
    player, row, col, dir, grow = arguments
    def loop(count):
        for _ in itertools.repeat(None, count):
            boards.step(player, row, col, dir, grow, out=out)
            boards.legal_moves(2, out=masks)
    return loop

def measure(loop, count):
    before = allocations()
    loop(count)
    return allocations() - before

results = []
for n in (100, 5000):
    for columns in ("int64 columns", "int16 and bool", "single values"):
        loop = loop_for(n, columns)
        loop(10)  # numpy keeps each array's buffer description after its first export
        results.append(measure(loop, 400) - measure(loop, 200))
print(*results, file=sys.stderr)
"""


def test_step_and_legal_moves_with_out_allocate_nothing(child):
    if "libasan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("the sanitizer runtime interposes malloc itself; counted in the normal build")
    counter = os.path.join(TESTEXT_DIR, "libmalloc_counter.so")
    result = child(COUNT, env={"LD_PRELOAD": counter, "PYTHONMALLOC": "malloc"}, stdout=subprocess.DEVNULL)
    assert result.returncode == 0, result
    assert result.stderr == b"0 0 0 0 0 0\n", result


ACTIONS_COUNT = """
import ctypes, itertools, sys
import numpy as np
from quorvels_board import ACTIONS, Boards

allocations = ctypes.CDLL(None).quorvels_heap_allocations
allocations.restype = ctypes.c_ulonglong
rng = np.random.default_rng(1)

def loop_for(n, columns):
    boards = Boards(n, seed=3)
    np.asarray(boards)[...] = rng.integers(0, 4, (n, 8, 8), dtype=np.uint8)
    if columns == "columns":
        player = memoryview(rng.integers(1, 3, n))
        ids = memoryview(rng.integers(-1, 514, n))
        where = memoryview(rng.random(n) < 0.7)
    else:
        player, ids, where = 2, 512, True
    statuses = memoryview(np.empty(n, np.int8))
    drawn = memoryview(np.empty(n, np.int16))
    masks = memoryview(np.empty((n, ACTIONS), bool))
    def loop(count):
        for _ in itertools.repeat(None, count):
            boards.legal_actions(player, out=masks)
            boards.step_actions(player, ids, where=where, out=statuses)
            boards.step_actions(player, ids, out=statuses)
            boards.sample_actions(player, where=where, out=drawn)
            boards.random_step(player, out=drawn)
            boards.step(player, 0, 0, 0, False, where=where, out=statuses)
    return loop

def measure(loop, count):
    before = allocations()
    loop(count)
    return allocations() - before

results = []
for n in (100, 5000):
    for columns in ("columns", "single values"):
        loop = loop_for(n, columns)
        loop(10)
        results.append(measure(loop, 200) - measure(loop, 100))
print(*results, file=sys.stderr)
"""


def test_the_action_methods_with_out_allocate_nothing(child):
    if "libasan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("the sanitizer runtime interposes malloc itself; counted in the normal build")
    counter = os.path.join(TESTEXT_DIR, "libmalloc_counter.so")
    result = child(ACTIONS_COUNT, env={"LD_PRELOAD": counter, "PYTHONMALLOC": "malloc"}, stdout=subprocess.DEVNULL)
    assert result.returncode == 0, result
    assert result.stderr == b"0 0 0 0\n", result
