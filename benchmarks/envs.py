"""The rows of quorvels_env: the vector env's step against numpy and against its own module calls.

run.py calls `measure` and prints its lines after the board rows; the
figures come from a child pinned to one core (envs_child.py).
"""

from __future__ import annotations

import importlib.util
import json
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def measure(workdir: str, env: dict[str, str], blocks: int = 7) -> tuple[list[str], dict | None]:
    for name in ("numpy", "quorvels_env", "pettingzoo"):
        if importlib.util.find_spec(name) is None:
            return [f"quorvels_env rows skipped: {name} is not installed."], None
    print("quorvels_env: timing the vector env ...", file=sys.stderr, flush=True)
    out = os.path.join(workdir, "envs.json")
    done = subprocess.run([sys.executable, "envs_child.py", out, "--blocks", str(blocks)],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env, cwd=HERE)
    if done.returncode != 0:
        raise RuntimeError(f"envs_child.py failed ({done.returncode}):\n{done.stderr.decode(errors='replace')}")
    with open(out) as file:
        figures = json.load(file)
    return lines(figures), figures


def _spread(values: list[float]) -> str:
    return f"{min(values):.2f}–{max(values):.2f}"


def lines(figures: dict) -> list[str]:
    games = figures["games"]
    blocks = figures["blocks"]
    faster = [b["reference"] / b["env"] for b in blocks]
    overhead = [b["env"] / b["calls"] for b in blocks]
    rates = [games / b["env"] * 1e9 for b in blocks]
    aec = [b["aec"] / 1000 for b in blocks]
    env_ms = statistics.median(b["env"] for b in blocks) / 1e6
    rows = [
        ["vector env `step` (`BatchGame.step`, as `QuorvelsVectorEnv(copy=False)` runs it), random opponent",
         "the same env over `legal_moves`/`step`, numpy draw, masks, encoding",
         "≥ 10×", f"{statistics.median(faster):.1f}× ({_spread(faster)})",
         f"{env_ms:.2f} / {statistics.median(b['reference'] for b in blocks) / 1e6:.2f} ms",
         "yes" if statistics.median(faster) >= 10 else "NO"],
        ["vector env `step`, random opponent", "its module calls timed alone", "≤ 1.5×",
         f"{statistics.median(overhead):.2f}× ({_spread(overhead)})",
         f"{env_ms:.2f} / {statistics.median(b['calls'] for b in blocks) / 1e6:.2f} ms",
         "yes" if statistics.median(overhead) <= 1.5 else "NO"],
        ["agent steps per second, one core", "—", "≥ 5 M (aim)", f"{statistics.median(rates) / 1e6:.2f} M",
         f"range {min(rates) / 1e6:.2f}–{max(rates) / 1e6:.2f} M", "yes" if statistics.median(rates) >= 5e6 else "NO"],
        ["`QuorvelsVectorEnv.step`, `copy=True` (the default)", "the same step without copies (`BatchGame.step`)",
         "reported", f"{statistics.median(b['vector_copy'] / b['env'] for b in blocks):.2f}×",
         f"{statistics.median(b['vector_copy'] for b in blocks) / 1e6:.2f} / {env_ms:.2f} ms", "—"],
        ["AEC `step`, one game", "—", "reported", f"{statistics.median(aec):.1f} µs", f"range {_spread(aec)} µs", "—"],
    ]
    header = [f"quorvels_env, {games:,} games, one core", "reference", "goal", "measured (range over blocks)",
              "call / reference", "met"]
    out = ["", "quorvels_env:", "", "| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    return out + ["| " + " | ".join(row) + " |" for row in rows]
