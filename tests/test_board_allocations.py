"""Boards.step, legal_moves, observe, counts and can_change with out= allocate nothing on the heap, large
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
    planes = memoryview(np.empty((n, 4, 8, 8), np.float32))
    counts = memoryview(np.empty((n, 4), np.int32))
    changeable = memoryview(np.empty(n, bool))
    player, row, col, dir, grow = arguments
    # The readers take players that are all 1 or 2, in the same form.
    sides = rng.integers(1, 3, n)
    sides = 2 if columns == "single values" else memoryview(sides if columns == "int64 columns" else sides.astype(np.int16))
    def loop(count):
        for _ in itertools.repeat(None, count):
            boards.step(player, row, col, dir, grow, out=out)
            boards.legal_moves(2, out=masks)
            boards.observe(sides, out=planes)
            boards.counts(out=counts)
            boards.can_change(sides, out=changeable)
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


def test_calls_with_out_allocate_nothing(child):
    if "libasan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("the sanitizer runtime interposes malloc itself; counted in the normal build")
    counter = os.path.join(TESTEXT_DIR, "libmalloc_counter.so")
    result = child(COUNT, env={"LD_PRELOAD": counter, "PYTHONMALLOC": "malloc"}, stdout=subprocess.DEVNULL)
    assert result.returncode == 0, result
    assert result.stderr == b"0 0 0 0 0 0\n", result
