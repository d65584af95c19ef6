"""The rows of quorvels_env: the vector env's step against numpy and against its own module call.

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
    figures = run_child([sys.executable, "envs_child.py"], os.path.join(workdir, "envs.json"), blocks, env, HERE)
    return lines(figures), figures


def measure_sb3(workdir: str, env: dict[str, str], python: str | None, blocks: int = 5) -> tuple[list[str], dict | None]:
    """MaskablePPO.learn over the package's SB3 VecEnv against SB3's DummyVecEnv, in `python` (sb3_child.py)."""
    if python is None:
        return ["", "MaskablePPO row skipped: no interpreter with torch and SB3 given (--sb3-python; "
                    "make bench passes the training venv's, made by make train or make test-training)."], None
    print("quorvels_env: timing MaskablePPO.learn over the two VecEnvs ...", file=sys.stderr, flush=True)
    # -P: benchmarks/profile.py would hide the standard library's, which torch imports.
    figures = run_child([python, "-P", os.path.join(HERE, "sb3_child.py")], os.path.join(workdir, "sb3.json"), blocks,
                        env, workdir)
    return sb3_lines(figures), figures


def run_child(command: list[str], out: str, blocks: int, env: dict[str, str], cwd: str) -> dict:
    """Runs a timing child that writes its figures as JSON into `out`, and reads them."""
    done = subprocess.run([*command, out, "--blocks", str(blocks)],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env, cwd=cwd)
    if done.returncode != 0:
        name = os.path.basename(command[-1])
        raise RuntimeError(f"{name} failed ({done.returncode}):\n{done.stderr.decode(errors='replace')}")
    with open(out) as file:
        return json.load(file)


def sb3_lines(figures: dict) -> list[str]:
    blocks = figures["blocks"]
    ratios = {kind: [b["native"][kind] / b["dummy"][kind] for b in blocks] for kind in ("cpu", "wall")}
    native = [b["native"]["cpu"] for b in blocks]
    dummy = [b["dummy"]["cpu"] for b in blocks]
    settings = figures["settings"]
    row = [f"MaskablePPO.learn over `QuorvelsSB3VecEnv({figures['envs']})`, steps per CPU second",
           f"the same over `DummyVecEnv` of {figures['envs']} `QuorvelsEnv`",
           "≥ 1×", f"{statistics.median(ratios['cpu']):.2f}× ({_spread(ratios['cpu'])}; wall clock "
           f"{statistics.median(ratios['wall']):.2f}×)",
           f"{statistics.median(native):.0f} / {statistics.median(dummy):.0f} steps/s",
           "yes" if statistics.median(ratios["cpu"]) >= 1 else "NO"]
    header = ["Stable-Baselines3, one core, torch " + figures["torch"], "reference", "goal",
              "measured (range over blocks)", "call / reference", "met"]
    return ["", f"Stable-Baselines3 ({figures['timesteps']} steps per run, n_steps {settings['n_steps']}, batch "
                f"{settings['batch_size']}, {settings['n_epochs']} epochs, MlpPolicy {settings['policy_kwargs']['net_arch']}, "
                f"{len(blocks)} blocks):", "",
            "| " + " | ".join(header) + " |", "|" + "---|" * len(header), "| " + " | ".join(row) + " |"]


def _spread(values: list[float]) -> str:
    return f"{min(values):.2f}–{max(values):.2f}"


def lines(figures: dict) -> list[str]:
    games = figures["games"]
    blocks = figures["blocks"]
    faster = [b["reference"] / b["env"] for b in blocks]
    overhead = [b["env"] / b["calls"] for b in blocks]
    rates = [games / b["env"] * 1e9 for b in blocks]
    aec = [b["aec"] / 1000 for b in blocks]
    draws = [b["draw"] / b["env"] for b in blocks]
    gymnasium_draws = [b["gymnasium_draw"] / b["draw"] for b in blocks]
    env_ms = statistics.median(b["env"] for b in blocks) / 1e6
    rows = [
        ["vector env `step` (`BatchGame.step`, as `QuorvelsVectorEnv(copy=False)` runs it), random opponent",
         "the same env over `legal_moves`/`step`, numpy draw, masks, encoding",
         "≥ 10×", f"{statistics.median(faster):.1f}× ({_spread(faster)})",
         f"{env_ms:.2f} / {statistics.median(b['reference'] for b in blocks) / 1e6:.2f} ms",
         "yes" if statistics.median(faster) >= 10 else "NO"],
        ["vector env `step`, random opponent", "its module call (`Games.step` into buffers) timed alone", "≤ 1.5×",
         f"{statistics.median(overhead):.2f}× ({_spread(overhead)})",
         f"{env_ms:.2f} / {statistics.median(b['calls'] for b in blocks) / 1e6:.2f} ms",
         "yes" if statistics.median(overhead) <= 1.5 else "NO"],
        ["agent steps per second, one core", "—", "≥ 5 M (aim)", f"{statistics.median(rates) / 1e6:.2f} M",
         f"range {min(rates) / 1e6:.2f}–{max(rates) / 1e6:.2f} M", "yes" if statistics.median(rates) >= 5e6 else "NO"],
        ["`QuorvelsVectorEnv.step`, `copy=True` (the default)", "the same step without copies (`BatchGame.step`)",
         "reported", f"{statistics.median(b['vector_copy'] / b['env'] for b in blocks):.2f}×",
         f"{statistics.median(b['vector_copy'] for b in blocks) / 1e6:.2f} / {env_ms:.2f} ms", "—"],
        ["AEC `step`, one game", "—", "reported", f"{statistics.median(aec):.1f} µs", f"range {_spread(aec)} µs", "—"],
        ["legal draw `QuorvelsVectorEnv.sample_actions()`", "the env step (`BatchGame.step`)", "≤ 0.2×",
         f"{statistics.median(draws):.3f}× ({min(draws):.3f}–{max(draws):.3f})",
         f"{statistics.median(b['draw'] for b in blocks) / 1e6:.2f} / {env_ms:.2f} ms",
         "yes" if statistics.median(draws) <= 0.2 else "NO"],
        ["Gymnasium's `action_space.sample(mask=tuple(infos[\"action_mask\"]))`", "the env's legal draw", "reported",
         f"{statistics.median(gymnasium_draws):.0f}×",
         f"{statistics.median(b['gymnasium_draw'] for b in blocks) / 1e6:.0f} / "
         f"{statistics.median(b['draw'] for b in blocks) / 1e6:.2f} ms", "—"],
    ]
    header = [f"quorvels_env, {games:,} games, one core", "reference", "goal", "measured (range over blocks)",
              "call / reference", "met"]
    out = ["", "quorvels_env:", "", "| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    return out + ["| " + " | ".join(row) + " |" for row in rows]
