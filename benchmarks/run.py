"""The benchmark suite of quorvels_gym: every target against its reference, in one run.

    python benchmarks/run.py [--malloc-counter PATH] [--blocks N] [--json OUT] [--sb3-python PATH]

`make bench` runs it with the installed module and the test build's malloc
counter. Each measurement runs in a child interpreter whose standard output
is /dev/null; the table below is the only thing written to this one's.

- Time: each call beside its reference and the empty loop, in interleaved
  rounds of short runs timed with perf_counter_ns around loops of one shape
  (loops.py, timing.py). The best run of each in a block of rounds counts,
  the empty loop's time is taken off both sides, and the block with the
  median ratio is reported.
- Instructions: valgrind's callgrind over the whole child at two loop
  lengths; the difference divided by the extra iterations, the empty loop's
  cost taken off.
- Heap allocations: the preloaded malloc counter under PYTHONMALLOC=malloc,
  at two loop lengths, against the empty loop.
- Memory per live instance: the class's basic size, and tracemalloc and the
  counter over many live instances.
- quorvels_board (board.py): batches of 65,536 boards against the same rules
  written with numpy and against numpy.copyto of the same bytes, heap
  allocations of `step` with `out=`, and threads stepping separate Boards.
- quorvels_env beside the board-game env peers (env_peers.py): every env and
  form at N = 1 to 16,384 on one pinned core, with PufferLib, pgx, OpenSpiel
  and EnvPool where their interpreters are given (PY_PUFFERLIB, PY_PGX,
  PY_OPENSPIEL, PY_ENVPOOL) and PettingZoo's connect_four_v3.
- quorvels_env (envs.py): the vector env's step at 16,384 games against the
  same env written over `legal_moves` and `step` in numpy and against the
  module calls it makes, agent steps per second, the AEC step and the legal
  draw; with --sb3-python (an interpreter with torch, Stable-Baselines3 and
  sb3-contrib), MaskablePPO's training speed over the package's SB3 VecEnv
  against SB3's DummyVecEnv of one-game envs.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import json
import os
import platform
import re
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass

import board
import env_peers
import envs

HERE = os.path.dirname(os.path.abspath(__file__))

INSTRUCTION_LENGTHS = (1000, 11000)
ALLOCATION_LENGTHS = (2000, 6000)


def child_env(extra: dict[str, str] | None = None) -> dict[str, str]:
    env = dict(os.environ)
    env["PYTHONHASHSEED"] = "0"  # the same dictionaries at both loop lengths
    env.pop("LD_PRELOAD", None)
    env.pop("PYTHONMALLOC", None)
    env.update(extra or {})
    return env


def run_child(argv: list[str], env: dict[str, str] | None = None) -> None:
    done = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env or child_env(),
                          cwd=HERE)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)} failed ({done.returncode}):\n{done.stderr.decode(errors='replace')}")


def read_json(path: str):
    with open(path) as file:
        return json.load(file)


# --- time -------------------------------------------------------------------

def measure_time(workdir: str, blocks: int) -> dict[str, dict[str, float]]:
    """Per pair "call/reference": nanoseconds per call of both and their ratio, the empty loop taken off.

    Each block of rounds gives its best runs and their ratio; the block with
    the median ratio is reported, so that a block that caught the machine
    busy on one side does not decide the result.
    """
    out = os.path.join(workdir, "timing.json")
    run_child([sys.executable, "timing.py", "--blocks", str(blocks), out])
    result = {}
    for pair, per_block in read_json(out)["pairs"].items():
        measured = sorted(((block["call"] - block["empty"]) / (block["reference"] - block["empty"]),
                           block["call"] - block["empty"], block["reference"] - block["empty"])
                          for block in per_block)
        ratio, call, reference = measured[(len(measured) - 1) // 2]
        result[pair] = {"call": call, "reference": reference, "ratio": ratio,
                        "ratio_range": [measured[0][0], measured[-1][0]]}
    return result


# --- instructions -----------------------------------------------------------

def callgrind_total(workdir: str, body: str, n: int) -> int:
    out = os.path.join(workdir, f"callgrind.{body}.{n}")
    run_child(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
               sys.executable, "run_loop.py", body, str(n)])
    with open(out) as file:
        for line in file:
            if line.startswith(("summary:", "totals:")):
                return int(line.split()[1])
    raise RuntimeError(f"no instruction total in {out}")


def measure_instructions(workdir: str, bodies: list[str]) -> dict[str, float] | None:
    """User-space instructions per call, or None without valgrind."""
    if shutil.which("valgrind") is None:
        return None
    short, long = INSTRUCTION_LENGTHS
    jobs = [(body, n) for body in ["empty", *bodies] for n in (short, long)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(len(jobs), os.cpu_count() or 1)) as pool:
        totals = dict(zip(jobs, pool.map(lambda job: callgrind_total(workdir, *job), jobs)))
    per_iteration = {body: (totals[body, long] - totals[body, short]) / (long - short) for body in ["empty", *bodies]}
    return {body: per_iteration[body] - per_iteration["empty"] for body in bodies}


# --- heap allocations and memory --------------------------------------------

def measure_allocations(workdir: str, counter: str | None, bodies: list[str]) -> dict[str, float] | None:
    if counter is None:
        return None
    out = os.path.join(workdir, "allocations.json")
    short, long = ALLOCATION_LENGTHS
    env = child_env({"LD_PRELOAD": counter, "PYTHONMALLOC": "malloc"})
    run_child([sys.executable, "run_loop.py", "--allocations", out, str(short), str(long), *bodies], env)
    counts = read_json(out)
    per_iteration = {key: (b - a) / (long - short) for key, (a, b) in counts.items()}
    return {body: per_iteration[body] - per_iteration["empty"] for body in bodies}


def measure_memory(workdir: str, counter: str | None) -> dict:
    out = os.path.join(workdir, "memory.json")
    extra = {"LD_PRELOAD": counter, "PYTHONMALLOC": "malloc"} if counter else {}
    run_child([sys.executable, "memory.py", out], child_env(extra))
    return read_json(out)


# --- the table --------------------------------------------------------------

@dataclass
class Row:
    call: str
    reference: str
    target: str
    measured: str
    detail: str
    met: str


def ratio_row(call, reference, limit, values, key, reference_key, unit) -> Row:
    if values is None:
        return Row(call, reference, f"≤ {limit:.2f}", "n/a", "valgrind not found: not measured", "not measured")
    if f"{key}/{reference_key}" in values:  # timings come per pair, measured side by side
        pair = values[f"{key}/{reference_key}"]
        measured, reference_value, ratio = pair["call"], pair["reference"], pair["ratio"]
    else:
        measured, reference_value = values[key], values[reference_key]
        ratio = measured / reference_value
    detail = f"{measured:.0f} / {reference_value:.0f} {unit}"
    return Row(call, reference, f"≤ {limit:.2f}", f"{ratio:.3f}", detail, "yes" if ratio <= limit else "NO")


def build_rows(times, instructions, allocations, memory) -> list[Row]:
    rows = [
        ratio_row("`q.step(1, 0, 0, 0, True)`", "`os.write(1, line)`, same length", 1.05, times, "step", "write",
                  "ns"),
        ratio_row("`q.step(1, 0, 0, 0, False)`, a move on an empty board", "`os.write(1, line)`, same length", 1.05,
                  times, "step_move", "write", "ns"),
        ratio_row("`q.step(player=1, row=0, col=0, dir=0, grow=True)`", "the positional `step`", 1.10, times,
                  "step_keywords", "step", "ns"),
        ratio_row("`q.step(0, 0, 0, 0, False)` caught `ValueError`", "`math.sqrt(-1.0)` caught `ValueError`", 1.30,
                  times, "step_rejected", "sqrt_rejected", "ns"),
        ratio_row("`q.help()`", "nine `os.write` of the same pieces", 1.05, times, "help", "write_help_pieces", "ns"),
        ratio_row("`Quorvels()` created and dropped", "`object()` created and dropped", 1.50, times, "construct",
                  "object", "ns"),
        ratio_row("instructions per positional `step`", "`os.write(1, line)`", 1.00, instructions, "step", "write",
                  "instructions"),
        ratio_row("instructions per move `step` on an empty board", "`os.write(1, line)`", 1.00, instructions,
                  "step_move", "write", "instructions"),
        ratio_row("instructions per keyword `step`", "the positional `step`", 1.15, instructions, "step_keywords",
                  "step", "instructions"),
        ratio_row("instructions per rejected `step`", "`math.sqrt(-1.0)` caught", 1.00, instructions,
                  "step_rejected", "sqrt_rejected", "instructions"),
    ]
    if allocations is None:
        rows.append(Row("heap allocations per successful `step`", "—", "0", "n/a",
                        "no malloc counter given: not measured", "not measured"))
    else:
        successful = {key: allocations[key] for key in ("step", "step_move", "step_keywords", "step_mixed")}
        worst = max(successful.values())
        detail = ", ".join(f"{name} {successful[key]:.3g}" for name, key in
                           (("positional", "step"), ("move", "step_move"), ("keyword", "step_keywords"),
                            ("mixed", "step_mixed")))
        rows.append(Row("heap allocations per successful `step`", "—", "0", f"{worst:.3g}", detail,
                        "yes" if worst == 0 else "NO"))
    per_instance = memory["traced_bytes_per_instance"]
    detail = f"`__basicsize__` {memory['basicsize']}, getsizeof {memory['getsizeof']}, traced {per_instance:g} B"
    if "heap_blocks_per_instance" in memory:
        detail += f", {memory['heap_blocks_per_instance']:g} heap block"
    met = memory["basicsize"] == 96 and per_instance == 96
    rows.append(Row("memory per live instance", "the instance record", "96 bytes", f"{per_instance:g} bytes", detail,
                    "yes" if met else "NO"))
    return rows


def markdown(rows: list[Row]) -> str:
    header = ("call", "reference", "target", "measured", "per call (call / reference)", "met")
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    for row in rows:
        lines.append(f"| {row.call} | {row.reference} | {row.target} | {row.measured} | {row.detail} | {row.met} |")
    return "\n".join(lines)


def extra_lines(times, instructions, allocations) -> list[str]:
    lines = ["", "Absolute figures per call, the empty loop taken off (time: from the median block beside",
             "the first reference it is paired with):", ""]
    names = {"step": "positional step", "step_move": "move on an empty board", "write": "os.write(1, line)", "step_keywords": "keyword step",
             "step_mixed": "mixed step", "step_rejected": "rejected step, caught", "sqrt_rejected":
             "math.sqrt(-1.0), caught", "help": "help()", "write_help_pieces": "nine os.write",
             "construct": "Quorvels()", "object": "object()"}
    timed = {}
    for pair, values in times.items():
        call, reference = pair.split("/")
        timed.setdefault(call, values["call"])
        timed.setdefault(reference, values["reference"])
    lines_ranges = ["", "Time ratios over the blocks of rounds (lowest, median, highest):", ""]
    for pair, values in times.items():
        low, high = values["ratio_range"]
        lines_ranges.append(f"    {pair:<34} {low:.3f}  {values['ratio']:.3f}  {high:.3f}")
    for key, name in names.items():
        parts = [f"{timed[key]:8.1f} ns" if key in timed else f"{'—':>8} ns"]
        if instructions is not None and key in instructions:
            parts.append(f"{instructions[key]:7.0f} instructions")
        if allocations is not None and key in allocations:
            parts.append(f"{allocations[key]:.3g} heap allocations")
        lines.append(f"    {name:<26} " + ", ".join(parts))
    return lines + lines_ranges


def machine_lines() -> list[str]:
    model = "unknown"
    try:
        with open("/proc/cpuinfo") as file:
            model = next(line.split(":", 1)[1].strip() for line in file if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    valgrind = shutil.which("valgrind")
    valgrind_version = (subprocess.run([valgrind, "--version"], capture_output=True, text=True).stdout.strip()
                        if valgrind else "not installed")
    return ["", f"Python {platform.python_version()} ({sys.executable}); {os.cpu_count()} CPUs, {model}; "
                f"kernel {platform.release()}; {valgrind_version}"]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--malloc-counter", help="path of libmalloc_counter.so (built by `make testext`)")
    parser.add_argument("--blocks", type=int, default=21,
                        help="blocks of interleaved timing rounds per pair (best of each block, median of blocks)")
    parser.add_argument("--json", help="also write the figures to this file")
    parser.add_argument("--sb3-python", help="an interpreter with torch, stable-baselines3 and sb3-contrib, for the "
                                             "MaskablePPO row (make bench passes the training venv's when it exists)")
    parser.add_argument("--peer-rounds", type=int, default=1,
                        help="rounds of the envs beside the env peers (0: leave them out)")
    options = parser.parse_args()
    counter = options.malloc_counter
    if counter is not None and not os.path.exists(counter):
        parser.error(f"no malloc counter at {counter}")

    with tempfile.TemporaryDirectory(prefix="quorvels-bench-") as workdir:
        print("timing ...", file=sys.stderr, flush=True)
        times = measure_time(workdir, options.blocks)
        print("counting instructions with callgrind ..." if shutil.which("valgrind")
              else "valgrind not found: skipping the instruction counts", file=sys.stderr, flush=True)
        instructions = measure_instructions(workdir, ["step", "step_move", "write", "step_keywords", "step_rejected",
                                                      "sqrt_rejected", "help", "write_help_pieces", "construct",
                                                      "object"])
        print("counting heap allocations and memory ...", file=sys.stderr, flush=True)
        allocations = measure_allocations(workdir, counter, ["step", "step_move", "write", "step_keywords", "step_mixed",
                                                             "step_rejected", "sqrt_rejected", "help",
                                                             "write_help_pieces", "construct", "object"])
        memory = measure_memory(workdir, counter)
        board_lines, board_figures = board.measure(workdir, counter, child_env())
        env_lines, env_figures = envs.measure(workdir, child_env())
        sb3_lines, sb3_figures = envs.measure_sb3(workdir, child_env(), options.sb3_python)
        env_lines += sb3_lines
        peer_lines, peer_figures = (env_peers.measure(rounds=options.peer_rounds) if options.peer_rounds > 0
                                    else ([], None))

    rows = build_rows(times, instructions, allocations, memory)
    print(markdown(rows))
    if instructions is None:
        print("\nvalgrind was not found on PATH: the instruction rows were not measured.")
    print("\n".join(extra_lines(times, instructions, allocations) + board_lines + env_lines + peer_lines
                    + machine_lines()))
    if options.json:
        with open(options.json, "w") as file:
            json.dump({"times_ns": times, "instructions": instructions, "allocations": allocations,
                       "memory": memory, "board": board_figures, "envs": env_figures, "sb3": sb3_figures,
                       "env_peers": peer_figures, "python": platform.python_version()}, file,
                      indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
