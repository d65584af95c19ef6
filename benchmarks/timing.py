"""Child: times each call against its reference in interleaved rounds.

Run with standard output on /dev/null (the measured calls write there). For
each pair the call, its reference and the empty loop take turns, round after
round, in short runs, so that a change of the machine's speed touches all
three alike. The rounds come in blocks; within a block the best run of each
counts. The result goes to the JSON file named on the command line: per
pair, for every block, the best nanoseconds per iteration of the call, the
reference and the empty loop.
"""

from __future__ import annotations

import argparse
import gc
import json
import time

import loops

PAIRS = [
    ("step", "write"),
    ("step_move", "write"),
    ("step_keywords", "step"),
    ("step_rejected", "sqrt_rejected"),
    ("help", "write_help_pieces"),
    ("construct", "object"),
]


def calibrate(loop, seconds: float) -> int:
    """An iteration count for which one run of `loop` takes about `seconds`."""
    n = 16
    while True:
        start = time.perf_counter_ns()
        loop(n)
        elapsed = time.perf_counter_ns() - start
        if elapsed >= seconds * 1e9 / 4:
            return max(1, int(n * seconds * 1e9 / elapsed))
        n *= 2


def best_of(loops_in_turn: dict, counts: dict, rounds: int) -> dict[str, float]:
    best = {key: float("inf") for key in loops_in_turn}
    order = list(loops_in_turn)
    for round_number in range(rounds):
        # Every other round runs backwards, so that no side always goes first.
        for key in order if round_number % 2 == 0 else reversed(order):
            n = counts[key]
            start = time.perf_counter_ns()
            loops_in_turn[key](n)
            elapsed = time.perf_counter_ns() - start
            best[key] = min(best[key], elapsed / n)
    return best


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--blocks", type=int, default=21)
    parser.add_argument("--rounds", type=int, default=10, help="rounds per block")
    parser.add_argument("--seconds", type=float, default=0.002, help="length of one timed run")
    parser.add_argument("out")
    options = parser.parse_args()

    compiled = loops.make_loops()
    counts = {key: calibrate(loop, options.seconds) for key, loop in compiled.items()}
    result = {}
    gc.disable()
    for call, reference in PAIRS:
        in_turn = {key: compiled[key] for key in (call, reference, "empty")}
        blocks = [best_of(in_turn, counts, options.rounds) for _ in range(options.blocks)]
        result[f"{call}/{reference}"] = [
            {"call": best[call], "reference": best[reference], "empty": best["empty"]} for best in blocks
        ]
    gc.enable()
    with open(options.out, "w") as out:
        json.dump({"pairs": result, "iterations": counts, "rounds": options.rounds}, out)


if __name__ == "__main__":
    main()
