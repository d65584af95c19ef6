"""A successful step allocates nothing on the heap, counted with a preloaded malloc counter."""

import os
import subprocess

import pytest

from conftest import TESTEXT_DIR

# The counter is built beside the test extension.
pytestmark = pytest.mark.testext

COUNT = """
import ctypes, itertools, sys
from quorvels_gym import Quorvels

allocations = ctypes.CDLL(None).quorvels_heap_allocations
allocations.restype = ctypes.c_ulonglong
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

def measure(loop, n):
    before = allocations()
    loop(n)
    return allocations() - before

# A loop's own constant cost cancels out between two lengths; what remains is per call.
for loop in (positional, keywords, mixed, help):
    loop(10)  # fills the once-filled slots and creates the writer
print(*(measure(loop, 4000) - measure(loop, 2000) for loop in (positional, keywords, mixed, help)), file=sys.stderr)
"""


def test_successful_calls_allocate_nothing(child):
    if "libasan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("the sanitizer runtime interposes malloc itself; counted in the normal build")
    counter = os.path.join(TESTEXT_DIR, "libmalloc_counter.so")
    result = child(COUNT, env={"LD_PRELOAD": counter, "PYTHONMALLOC": "malloc"}, stdout=subprocess.DEVNULL)
    assert result.returncode == 0, result
    assert result.stderr == b"0 0 0 0\n", result


def test_the_counter_counts(child):
    # Guards the test above against a counter that never moves.
    if "libasan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("the sanitizer runtime interposes malloc itself")
    counter = os.path.join(TESTEXT_DIR, "libmalloc_counter.so")
    result = child(
        """
        import ctypes, sys
        allocations = ctypes.CDLL(None).quorvels_heap_allocations
        allocations.restype = ctypes.c_ulonglong
        from quorvels_gym import Quorvels
        before = allocations()
        kept = [Quorvels() for _ in range(1000)]
        print(allocations() - before >= 1000, file=sys.stderr)
        """,
        env={"LD_PRELOAD": counter, "PYTHONMALLOC": "malloc"},
    )
    assert (result.returncode, result.stderr) == (0, b"True\n"), result
