"""Child: times every loop of loops.BODIES in interleaved rounds, keeps the best.

Run with standard output on /dev/null (the measured calls write there);
the result goes to the JSON file named on the command line as the best
nanoseconds per iteration of each body.
"""

from __future__ import annotations

import argparse
import gc
import json
import time

import loops


def calibrate(loop, seconds: float) -> int:
    """An iteration count for which one run of `loop` takes about `seconds`."""
    n = 64
    while True:
        start = time.perf_counter_ns()
        loop(n)
        elapsed = time.perf_counter_ns() - start
        if elapsed >= seconds * 1e9 / 4:
            return max(1, int(n * seconds * 1e9 / elapsed))
        n *= 2


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=40)
    parser.add_argument("--seconds", type=float, default=0.005, help="length of one timed run")
    parser.add_argument("out")
    options = parser.parse_args()

    compiled = loops.make_loops()
    counts = {key: calibrate(loop, options.seconds) for key, loop in compiled.items()}
    best = {key: float("inf") for key in compiled}
    order = list(compiled)
    gc.disable()
    for round_number in range(options.rounds):
        # Pairs sit next to each other; every other round runs them backwards,
        # so that a drift of the machine's speed does not favour one side.
        for key in order if round_number % 2 == 0 else reversed(order):
            n = counts[key]
            start = time.perf_counter_ns()
            compiled[key](n)
            elapsed = time.perf_counter_ns() - start
            best[key] = min(best[key], elapsed / n)
    gc.enable()
    with open(options.out, "w") as out:
        json.dump({"best_ns": best, "iterations": counts, "rounds": options.rounds}, out)


if __name__ == "__main__":
    main()
