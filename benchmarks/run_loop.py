"""Child: runs one loop of loops.BODIES n times, for a count made from outside.

    run_loop.py BODY N            (under valgrind --tool=callgrind)
    run_loop.py --allocations OUT N1 N2 BODY...   (with the malloc counter preloaded)

Every loop runs a few times first, so that once-filled slots, the writer
and the interpreter's specialised instructions are in place before counting.
"""

from __future__ import annotations

import ctypes
import json
import sys

import loops

WARM_UP = 50


def allocations(out: str, short: int, long: int, bodies: list[str]) -> None:
    counter = ctypes.CDLL(None).quorvels_heap_allocations
    counter.restype = ctypes.c_ulonglong
    compiled = loops.make_loops(["empty", *bodies])
    for loop in compiled.values():
        loop(WARM_UP)

    def count(loop, n):
        before = counter()
        loop(n)
        return counter() - before

    result = {key: [count(loop, short), count(loop, long)] for key, loop in compiled.items()}
    with open(out, "w") as file:
        json.dump(result, file)


def main() -> None:
    if sys.argv[1] == "--allocations":
        out, short, long, *bodies = sys.argv[2:]
        allocations(out, int(short), int(long), bodies)
        return
    body, n = sys.argv[1], int(sys.argv[2])
    loop = loops.make_loops([body])[body]
    loop(WARM_UP)
    loop(n)


if __name__ == "__main__":
    main()
