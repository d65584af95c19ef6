"""The envs beside the board-game env peers, side by side on one pinned core (benchmarks/peers/).

run.py calls `measure` after the env rows. Every (peer, batch size) runs in a child
`taskset -c CORE PY peers/peer_X.py --n N`, in rounds whose order rotates; the project's own
cases and PettingZoo's connect_four_v3 run in this interpreter, each peer in the interpreter
named by its variable (PY_PUFFERLIB, PY_PGX, PY_OPENSPIEL, PY_ENVPOOL: a venv holding it); a
peer whose variable is unset is skipped and said so. Rates are agent steps per second of CPU
time, env-only (the step call alone), medians over the rounds.

    python env_peers.py [--rounds R] [--sizes 1,64,1024,16384] [--core C] [--json OUT]
"""

from __future__ import annotations

import argparse
import importlib.util
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from collections import defaultdict

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS_DIR = os.path.join(HERE, "peers")
SIZES = (1, 64, 1024, 16384)

# peer: (interpreter variable or None for this one, script, the board-game cases timed, by name)
PEERS = {
    "project": (None, "peer_project.py", None),
    "pettingzoo": (None, "peer_pettingzoo.py", "aec_step,aec_last_step"),
    "pufferlib": ("PY_PUFFERLIB", "peer_pufferlib.py", "checkers,go7x7,tripletriad,connect4"),
    "pgx": ("PY_PGX", "peer_pgx.py", "othello_split,connect_four_split,othello_scan64,connect_four_scan64"),
    "openspiel": ("PY_OPENSPIEL", "peer_openspiel.py", "othello_observer,connect_four_observer"),
    "envpool": ("PY_ENVPOOL", "peer_envpool.py", "othello,connect_four"),
}
# The peers' cases timed only at some sizes: PettingZoo's env is one game.
ONLY_AT = {"pettingzoo": (1,)}

NAMES = {
    ("pufferlib", "checkers"): "PufferLib checkers", ("pufferlib", "go7x7"): "PufferLib go 7×7",
    ("pufferlib", "tripletriad"): "PufferLib tripletriad", ("pufferlib", "connect4"): "PufferLib connect4",
    ("pgx", "othello_split"): "pgx Othello (jit step)", ("pgx", "connect_four_split"): "pgx Connect Four (jit step)",
    ("pgx", "othello_scan64"): "pgx Othello (scan of 64)", ("pgx", "connect_four_scan64"): "pgx Connect Four (scan of 64)",
    ("openspiel", "othello_observer"): "OpenSpiel Othello", ("openspiel", "connect_four_observer"): "OpenSpiel Connect Four",
    ("envpool", "othello"): "EnvPool Othello", ("envpool", "connect_four"): "EnvPool ConnectFour",
}
FASTEST_FORMS = ("vec_float32_nocopy", "vec_uint8_nocopy", "vec_bool_nocopy", "vec_uint8_nocopy_nomask")


def interpreter(peer: str) -> str | None:
    variable = PEERS[peer][0]
    if variable is None:
        return sys.executable
    return os.environ.get(variable) or None


def run_rounds(rounds: int, sizes: tuple[int, ...], core: str, target: float, blocks: int) -> tuple[list[dict], list[str]]:
    notes = []
    peers = []
    for peer, (variable, _, _) in PEERS.items():
        if interpreter(peer) is None:
            notes.append(f"{peer}: skipped ({variable} is not set)")
        else:
            peers.append(peer)
    if importlib.util.find_spec("pygame") is None:
        notes.append("pettingzoo: connect_four_v3 needs pygame, which is not installed: skipped")
        peers.remove("pettingzoo")
    env = dict(os.environ)
    env.update(XLA_FLAGS="--xla_cpu_multi_thread_eigen=false intra_op_parallelism_threads=1", JAX_PLATFORMS="cpu",
               OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1", PYGAME_HIDE_SUPPORT_PROMPT="1")
    records = []
    # Importing PufferLib's envs leaves a `resources` link in the working folder.
    with tempfile.TemporaryDirectory(prefix="env-peers-") as scratch:
        for round_ in range(rounds):
            order = peers[round_ % len(peers):] + peers[: round_ % len(peers)]
            for n in sizes:
                for peer in order:
                    if peer in ONLY_AT and n not in ONLY_AT[peer]:
                        continue
                    _, script, cases = PEERS[peer]
                    command = ["taskset", "-c", core, interpreter(peer), os.path.join(PEERS_DIR, script), "--n", str(n),
                               "--target", str(target), "--blocks", str(blocks)]
                    if cases:
                        command += ["--cases", cases]
                    load = os.getloadavg()[0]
                    print(f"env peers: round {round_ + 1}/{rounds}, n={n}, {peer} (load {load:.1f}) ...",
                          file=sys.stderr, flush=True)
                    done = subprocess.run(command, cwd=scratch, env=env, capture_output=True, text=True)
                    for line in done.stdout.splitlines():
                        if line.startswith("{"):
                            record = json.loads(line)
                            record.update(round=round_, load=load)
                            records.append(record)
                    if done.returncode != 0:
                        notes.append(f"{peer} n={n}: exit {done.returncode}: {done.stderr.strip()[-300:]}")
    for record in records:
        if "error" in record:
            notes.append(f"{record['peer']} {record['case']} n={record['n']}: {record['error']}")
    return records, sorted(set(notes))


def medians(records: list[dict]) -> dict[tuple[str, str, int], float]:
    rates = defaultdict(list)
    for record in records:
        if "env_only" in record:
            rates[(record["peer"], record["case"], record["n"])].append(record["env_only"])
    return {key: statistics.median(values) for key, values in rates.items()}


def _rate(value: float | None) -> str:
    if value is None:
        return "—"
    return f"{value / 1e6:.2f} M" if value >= 1e6 else f"{value / 1e3:.1f} k"


def _met(ok: bool | None) -> str:
    return "—" if ok is None else ("yes" if ok else "NO")


def goal_rows(rate: dict[tuple[str, str, int], float], sizes: tuple[int, ...]) -> list[list[str]]:
    rows = []

    def ours(case: str, n: int) -> float | None:
        return rate.get(("project", case, n))

    def fastest_peer(n: int, peers: tuple[str, ...] = ("pufferlib", "pgx", "openspiel", "envpool"),
                     cases: tuple[str, ...] | None = None) -> tuple[str, float] | None:
        found = [(NAMES.get((p, c), f"{p} {c}"), r) for (p, c, m), r in rate.items()
                 if m == n and p in peers and (cases is None or c in cases)]
        return max(found, key=lambda item: item[1]) if found else None

    if 1 in sizes:
        pufferlib = fastest_peer(1, ("pufferlib",), ("checkers", "go7x7"))
        connect4 = rate.get(("pettingzoo", "aec_step", 1))
        for case, what in (("single_raw", "`QuorvelsEnv.step` (unwrapped)"), ("aec_step", "AEC `step` (`env()`)")):
            mine = ours(case, 1)
            if pufferlib and mine:
                rows.append([what + ", N = 1", f"{pufferlib[0]} ({_rate(pufferlib[1])}/s)", "≥ 1×",
                             f"{mine / pufferlib[1]:.2f}× ({_rate(mine)}/s)", _met(mine >= pufferlib[1])])
            if connect4 and mine:
                rows.append([what + ", N = 1", f"PettingZoo connect_four_v3 `step` ({1e6 / connect4:.1f} µs)",
                             "≤ 0.1× its time", f"{connect4 / mine:.3f}× ({1e6 / mine:.1f} µs)", _met(connect4 / mine <= 0.1)])
    for n in sizes:
        if n == 1:
            continue
        forms = [(case, ours(case, n)) for case in FASTEST_FORMS if ours(case, n)]
        if not forms:
            continue
        best_case, best = max(forms, key=lambda item: item[1])
        peer = fastest_peer(n)
        if peer:
            rows.append([f"vector env, N = {n:,}, fastest form (`{best_case}`)", f"{peer[0]} ({_rate(peer[1])}/s)", "≥ 1×",
                         f"{best / peer[1]:.2f}× ({_rate(best)}/s)", _met(best >= peer[1])])
        default = ours("vec_float32_copy", n)
        if default:
            rows.append([f"default form (float32, `copy=True`), N = {n:,}", f"the fastest form ({_rate(best)}/s)",
                         "≤ 2× its time", f"{best / default:.2f}×", _met(best / default <= 2)])
        nocopy = ours("vec_float32_nocopy", n)
        if default and nocopy:
            rows.append([f"`copy=True`, float32, N = {n:,}", f"`copy=False` ({_rate(nocopy)}/s)", "≤ 1.1× its time",
                         f"{nocopy / default:.2f}×", _met(nocopy / default <= 1.1)])
    n = max(sizes)
    for dtype in ("float32", "uint8"):
        default, floor = ours(f"vec_{dtype}_copy", n), ours(f"copyto_{dtype}", n)
        if default and floor:
            rows.append([f"`make_vec` env, `copy=True`, {dtype}, N = {n:,}",
                         f"`numpy.copyto` of its observations and masks ({_rate(floor)}/s)", "≤ 1.3× its time",
                         f"{floor / default:.2f}×", _met(floor / default <= 1.3)])
    return rows


def rate_rows(rate: dict[tuple[str, str, int], float], sizes: tuple[int, ...]) -> list[list[str]]:
    keys = sorted({(p, c) for (p, c, _) in rate}, key=lambda k: (k[0] != "project", k))
    return [[f"{p} `{c}`" if p == "project" else NAMES.get((p, c), f"{p} {c}")]
            + [_rate(rate.get((p, c, n))) for n in sizes] for p, c in keys]


def table(header: list[str], rows: list[list[str]]) -> list[str]:
    return ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)] + ["| " + " | ".join(r) + " |" for r in rows]


def measure(core: str | None = None, rounds: int = 1, sizes: tuple[int, ...] = SIZES, target: float = 0.25,
            blocks: int = 5) -> tuple[list[str], dict]:
    core = core or os.environ.get("BENCH_CORE") or str(sorted(os.sched_getaffinity(0))[-1])
    start_load = os.getloadavg()
    started = time.time()
    records, notes = run_rounds(rounds, sizes, core, target, blocks)
    rate = medians(records)
    end_load = os.getloadavg()
    lines = ["", f"quorvels_env beside the board-game env peers: env-only agent steps per second of CPU time, one core "
                 f"(taskset -c {core}), medians of {rounds} round(s); load average {start_load[0]:.1f} at the start, "
                 f"{end_load[0]:.1f} at the end ({time.time() - started:.0f} s)", ""]
    lines += table(["goal", "reference in the same run", "goal", "measured", "met"], goal_rows(rate, sizes))
    lines += [""] + table(["env, case", *(f"N = {n:,}" for n in sizes)], rate_rows(rate, sizes))
    lines += [""] + [f"- {note}" for note in notes]
    return lines, {"records": records, "notes": notes, "core": core}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--sizes", default=",".join(map(str, SIZES)))
    parser.add_argument("--core")
    parser.add_argument("--target", type=float, default=0.25)
    parser.add_argument("--blocks", type=int, default=5)
    parser.add_argument("--json")
    args = parser.parse_args()
    lines, figures = measure(args.core, args.rounds, tuple(int(s) for s in args.sizes.split(",")), args.target, args.blocks)
    print("\n".join(lines))
    if args.json:
        with open(args.json, "w") as file:
            json.dump(figures, file, indent=1)


if __name__ == "__main__":
    main()
