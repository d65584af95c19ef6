"""Child: the memory that one live Quorvels instance holds.

Counted three ways: the class's basic size, sys.getsizeof, and what
tracemalloc sees allocated for many live instances (the lists that keep them
alive are made beforehand, so that only the instances are counted). With the
malloc counter preloaded it also counts the heap blocks per instance.
"""

from __future__ import annotations

import ctypes
import json
import sys
import tracemalloc

from quorvels_gym import Quorvels

INSTANCES = (10_000, 30_000)


def fill(kept: list, make, measure) -> float:
    """What `measure()` moves while `kept`, made beforehand, fills with make()."""
    before = measure()
    for i in range(len(kept)):
        kept[i] = make()
    return measure() - before


def per_instance(measure) -> float:
    # Two counts, so that constant costs cancel; the same loop storing an
    # existing object, so that what the loop itself allocates (its index
    # ints) cancels too.
    existing = object()

    def moved(make):
        short, long = ([None] * n for n in INSTANCES)
        return fill(long, make, measure) - fill(short, make, measure)

    return (moved(Quorvels) - moved(lambda: existing)) / (INSTANCES[1] - INSTANCES[0])


def main() -> None:
    out = sys.argv[1]
    kept = [Quorvels()]  # the class and the interpreter's caches are made before counting
    result = {
        "basicsize": Quorvels.__basicsize__,
        "itemsize": Quorvels.__itemsize__,
        "getsizeof": sys.getsizeof(kept[0]),
    }
    tracemalloc.start()
    result["traced_bytes_per_instance"] = per_instance(lambda: tracemalloc.get_traced_memory()[0])
    tracemalloc.stop()
    try:
        counter = ctypes.CDLL(None).quorvels_heap_allocations
    except AttributeError:
        counter = None
    if counter is not None:
        counter.restype = ctypes.c_ulonglong
        result["heap_blocks_per_instance"] = per_instance(counter)
    with open(out, "w") as file:
        json.dump(result, file)


if __name__ == "__main__":
    main()
