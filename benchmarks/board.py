"""The rows of quorvels_board: batches against numpy and against the memory floor.

run.py calls `measure` inside its working directory and prints what comes
back after its own table. The measurements run in children (board_child.py),
like the others; without quorvels_board or numpy there is nothing to measure
and the section says so in one line.
"""

from __future__ import annotations

import importlib.util
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
BOARDS = "65,536"


def missing() -> str | None:
    for name in ("quorvels_board", "numpy"):
        if importlib.util.find_spec(name) is None:
            return name
    return None


def _run(argv: list[str], env: dict[str, str]) -> None:
    done = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env, cwd=HERE)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)} failed ({done.returncode}):\n{done.stderr.decode(errors='replace')}")


def _read(path: str):
    with open(path) as file:
        return json.load(file)


def _median_block(per_block: list[dict]) -> dict:
    """The block whose ratio call / reference is the median; its range over all blocks."""
    ratios = sorted((block["call"] / block["reference"], block["call"], block["reference"]) for block in per_block)
    ratio, call, reference = ratios[(len(ratios) - 1) // 2]
    return {"call": call, "reference": reference, "ratio": ratio, "range": [ratios[0][0], ratios[-1][0]]}


def measure(workdir: str, counter: str | None, env: dict[str, str], blocks: int = 9) -> tuple[list[str], dict | None]:
    """The section's lines, and its figures (None when skipped)."""
    absent = missing()
    if absent is not None:
        return [f"quorvels_board rows skipped: {absent} is not installed."], None
    print("quorvels_board: timing batches and single boards ...", file=sys.stderr, flush=True)
    times_out = os.path.join(workdir, "board_timing.json")
    _run([sys.executable, "board_child.py", "time", times_out, "--blocks", str(blocks)], env)
    times = {pair: _median_block(per_block) for pair, per_block in _read(times_out)["pairs"].items()}
    one_out = os.path.join(workdir, "board_one.json")
    _run([sys.executable, "board_child.py", "one", one_out, "--blocks", str(blocks)], env)
    one_board = {pair: _median_block(per_block) for pair, per_block in _read(one_out)["pairs"].items()}
    allocations = None
    if counter is not None:
        print("quorvels_board: counting heap allocations ...", file=sys.stderr, flush=True)
        allocations_out = os.path.join(workdir, "board_allocations.json")
        _run([sys.executable, "board_child.py", "allocations", allocations_out],
             {**env, "LD_PRELOAD": counter, "PYTHONMALLOC": "malloc"})
        allocations = _read(allocations_out)
    print("quorvels_board: threads ...", file=sys.stderr, flush=True)
    threads_out = os.path.join(workdir, "board_threads.json")
    _run([sys.executable, "board_child.py", "threads", threads_out], env)
    threads = _read(threads_out)
    figures = {"times_ns": times, "one_board_ns": one_board, "allocations": allocations, "threads": threads}
    return _lines(times, one_board, allocations, threads), figures


def _us(ns: float) -> str:
    return f"{ns / 1000:.1f} µs"


def _faster_row(operation: str, reference: str, pair: dict, goal: float = 10) -> list[str]:
    speedup = pair["reference"] / pair["call"]
    detail = f"{_us(pair['call'])} / {_us(pair['reference'])}"
    return [operation, reference, f"≥ {goal:g}×", f"{speedup:.1f}×", detail, "yes" if speedup >= goal else "NO"]


def _goal_faster_row(operation: str, reference: str, pair: dict, times: float) -> list[str]:
    speedup = pair["reference"] / pair["call"]
    detail = f"{_us(pair['call'])} / {_us(pair['reference'])}"
    return [operation, reference, f"≥ {times:g}×", f"{speedup:.1f}×", detail, "yes" if speedup >= times else "NO"]


def _floor_row(operation: str, reference: str, pair: dict, goal: float = 2) -> list[str]:
    boards = int(BOARDS.replace(",", ""))
    detail = f"{pair['call'] / boards:.2f} / {pair['reference'] / boards:.2f} ns per board"
    return [operation, reference, f"≤ {goal:g}×", f"{pair['ratio']:.2f}×", detail,
            "yes" if pair["ratio"] <= goal else "NO"]


def _reported_row(operation: str, reference: str, pair: dict) -> list[str]:
    speedup = pair["reference"] / pair["call"]
    return [operation, reference, "reported", f"{speedup:.1f}× faster", f"{_us(pair['call'])} / {_us(pair['reference'])}",
            "—"]


def _one_board_row(method: str, pair: dict) -> list[str]:
    detail = f"{pair['call']:.0f} / {pair['reference']:.0f} ns"
    return [f"`{method}` on one board, single values, a new result", "`os.write` of 29 bytes to /dev/null", "≤ 2×",
            f"{pair['ratio']:.2f}×", detail, "yes" if pair["ratio"] <= 2 else "NO"]


def _lines(times: dict, one_board: dict, allocations: dict | None, threads: dict) -> list[str]:
    rows = [
        _faster_row("`step`, moves", "the same rules in numpy", times["step_moves/numpy_moves"]),
        _faster_row("`step`, grows", "the same rules in numpy", times["step_grows/numpy_grows"]),
        _faster_row("`legal_moves(player, out=mask)`", "the same rule in numpy, a new mask",
                    times["legal_moves/numpy_legal_moves"]),
        _floor_row("`step`, moves, per board", "`numpy.copyto` of the boards' bytes",
                   times["step_moves/copyto_boards"]),
        _floor_row("`legal_moves(player, out=mask)`, per board", "`numpy.copyto` of the mask's bytes",
                   times["legal_moves/copyto_mask"]),
        _faster_row("`sample_actions(player, out=ids)`", "the numpy draw over the `(n, 513)` mask (keys, argmax)",
                    times["sample_actions/numpy_sample"], goal=30),
        _faster_row("`random_step(player, out=ids)`", "`legal_moves` + the numpy draw + `step`",
                    times["random_step/moves_draw_step"], goal=30),
        _floor_row("`legal_actions(player, out=mask)`", "`legal_moves(player, out=mask)`",
                   times["legal_actions/legal_moves"], goal=1.1),
        _floor_row("`step_actions(player, ids, out=statuses)`", "`step` with int64 columns of the same moves",
                   times["step_actions/step_int64"], goal=1.1),
        _floor_row("`step`, half moves and half grows, per board",
                   "`numpy.copyto` of 85 bytes a board (the step's 169 bytes of traffic)",
                   times["step_mixed/copyto_traffic"]),
        _floor_row("`observe(player, out=planes)`, float32, per board", "`numpy.copyto` of the planes' bytes",
                   times["observe/copyto_planes"], goal=1.5),
        _floor_row("`counts(out=counts)`, per board", "`numpy.copyto` of the boards' bytes",
                   times["counts/copyto_boards"]),
        _floor_row("`can_change(player, out=flags)`, per board", "`numpy.copyto` of the boards' bytes",
                   times["can_change/copyto_boards"]),
        _reported_row("`observe(player, out=planes)`", "the same planes in numpy", times["observe/numpy_observe"]),
        _reported_row("`counts(out=counts)`", "the same counts in numpy", times["counts/numpy_counts"]),
        _reported_row("`can_change(player, out=flags)`", "the same rule in numpy", times["can_change/numpy_can_change"]),
    ]
    rows += [_one_board_row(pair.split("/")[0], values) for pair, values in one_board.items()]
    if allocations is None:
        rows.append(["`step(..., out=statuses)`", "—", "0 heap allocations", "n/a",
                     "no malloc counter given: not measured", "not measured"])
    else:
        per_call = allocations["step_out_views"]
        detail = (f"arguments and `out` memoryviews of the arrays; scalars {allocations['step_out_scalars']:.3g}; "
                  f"the numpy arrays themselves {allocations['step_out_arrays']:.3g}, numpy's buffer export "
                  f"{allocations['numpy_export']:.3g} per array; without `out=` {allocations['step_new_views']:.3g}; "
                  f"`legal_moves(player, out=mask)` {allocations['legal_out_views']:.3g} "
                  f"({allocations['legal_out_arrays']:.3g} with the arrays)")
        rows.append(["`step(..., out=statuses)`", "—", "0 heap allocations", f"{per_call:.3g} per call", detail,
                     "yes" if per_call == 0 else "NO"])
        readers = allocations["readers_out_views"]
        rows.append(["`observe`, `counts`, `can_change` with `out=`", "—", "0 heap allocations",
                     f"{readers:.3g} per round of the three", "player and `out` memoryviews of the arrays",
                     "yes" if readers == 0 else "NO"])
    one = threads["step"]["1"]["boards_per_second"]
    for count in ("1", "2", "4"):
        rate = threads["step"][count]["boards_per_second"]
        rows.append([f"{count} thread{'s' if count != '1' else ''} stepping separate `Boards` (moves)", "one thread",
                     "reported", f"{rate / one:.2f}×", f"{rate / 1e6:.0f} M boards/s", "—"])
    one = threads["random_step"]["1"]["boards_per_second"]
    for count in ("1", "2", "4", "8"):
        rate = threads["random_step"][count]["boards_per_second"]
        rows.append([f"{count} thread{'s' if count != '1' else ''}, `random_step` on separate `Boards`", "one thread",
                     "reported", f"{rate / one:.2f}×", f"{rate / 1e6:.0f} M boards/s", "—"])
    split = threads["split"]
    one = split["1"]["boards_per_second"]
    for count, goal in (("2", 1.8), ("4", 3.0)):
        rate = split[count]["boards_per_second"]
        rows.append([f"{count} threads stepping separate `Boards`, 2**20 boards in all (moves)", "one thread",
                     f"≥ {goal}×", f"{rate / one:.2f}×", f"{rate / 1e6:.0f} M / {one / 1e6:.0f} M boards/s",
                     "yes" if rate / one >= goal else "NO"])
    copy = threads["split_copy"]
    one = copy["1"]["boards_per_second"]
    for count in ("2", "4"):
        rate = copy[count]["boards_per_second"]
        rows.append([f"{count} threads copying 85 bytes a board of separate arrays (`numpy.copyto`), 2**20 boards "
                     "in all: the machine's own scaling on 169 bytes of traffic a board", "one thread", "reported",
                     f"{rate / one:.2f}×", f"{rate / 1e6:.0f} M / {one / 1e6:.0f} M boards/s", "—"])
    header = ["operation, 65,536 boards, int64 columns of one (n, 5) array", "reference", "goal", "measured",
              "call / reference", "met"]
    lines = ["", "quorvels_board:", "", "| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    lines += ["", "Time ratios over the blocks of rounds (lowest, median, highest):", ""]
    for pair, values in {**times, **one_board}.items():
        low, high = values["range"]
        lines.append(f"    {pair:<34} {low:.3f}  {values['ratio']:.3f}  {high:.3f}")
    return lines
