"""Random rollouts on Ray: actors each holding a vector env of thousands of games.

    python examples/ray_rollouts.py [--actors 1 2 4 8] [--games 4096] [--steps 200]
    python examples/ray_rollouts.py --compare   # the same work in plain processes beside Ray
    python examples/ray_rollouts.py --trajectories 16   # also fetch trajectories from every actor

Each actor holds one BatchGame (the random opponent) seeded from the run's
seed and its index, and plays the agent's side with the module's sampler.
`rollout` returns summary statistics; `trajectories` returns numpy arrays of
observations (the planes as bytes), masks, actions, rewards and ends, the env
writing each step's observations and masks straight into the buffers
(`obs_out=`, `mask_out=`).
Ray runs on this machine, started by the script with as many CPUs as the
largest actor count (`--address` joins a running cluster instead). The
script also sends one actor's Boards through Ray's object store and checks
the copy.
"""

from __future__ import annotations

import argparse
import multiprocessing
import os
import time

import numpy as np

from quorvels_env import ACTIONS, BatchGame


class Rollouts:
    """One vector env and the rollouts it can make; a Ray actor class, or a plain object in a process."""

    def __init__(self, games: int, seed: int, index: int) -> None:
        self.seed = (seed, index)
        # The planes are 0 or 1: as bytes, a quarter of float32 through the object store.
        self.game = BatchGame(games, seed=seed * 1000 + index, obs_dtype="uint8")
        self.game.reset(seed=seed * 1000 + index)

    def rollout(self, steps: int) -> dict[str, int]:
        game = self.game
        totals = {"steps": 0, "games": 0, "wins": 0, "losses": 0, "draws": 0}
        for _ in range(steps):
            actions = np.asarray(game.boards.sample_actions(game.agent_player), dtype=np.int64)
            _, _, terminated, truncated, _ = game.step(actions)
            ended = terminated | truncated
            outcome = game.outcome[ended]
            totals["steps"] += game.num_games
            totals["games"] += int(ended.sum())
            totals["wins"] += int((outcome > 0).sum())
            totals["losses"] += int((outcome < 0).sum())
            totals["draws"] += int((outcome == 0).sum())
        return totals

    def trajectories(self, steps: int) -> dict[str, np.ndarray]:
        game = self.game
        n = game.num_games
        out = {
            "obs": np.zeros((steps + 1, n, 4, 8, 8), dtype=np.uint8),
            "mask": np.zeros((steps + 1, n, ACTIONS), dtype=np.int8),
            "action": np.zeros((steps, n), dtype=np.int16),
            "reward": np.zeros((steps, n), dtype=np.float32),
            "terminated": np.zeros((steps, n), dtype=bool),
            "truncated": np.zeros((steps, n), dtype=bool),
        }
        game.observe(out=out["obs"][0])
        game.legal_actions(out=out["mask"][0])
        for t in range(steps):
            game.boards.sample_actions(game.agent_player, out=out["action"][t])
            _, reward, terminated, truncated, _ = game.step(
                out["action"][t], obs_out=out["obs"][t + 1], mask_out=out["mask"][t + 1])
            out["reward"][t], out["terminated"][t], out["truncated"][t] = reward, terminated, truncated
        return out

    def boards(self):
        return self.game.boards


def _process_worker(connection, games: int, seed: int, index: int) -> None:
    """A plain process holding one Rollouts, run as Ray runs an actor: one request at a time."""
    rollouts = Rollouts(games, seed, index)
    while (steps := connection.recv()) is not None:
        connection.send(rollouts.rollout(steps))


def run_ray(actors: int, games: int, steps: int, seed: int) -> tuple[float, dict[str, int]]:
    import ray

    remote = ray.remote(num_cpus=1)(Rollouts)
    handles = [remote.remote(games, seed, i) for i in range(actors)]
    ray.get([h.rollout.remote(1) for h in handles])  # the actors are up and warm
    start = time.perf_counter()
    results = ray.get([h.rollout.remote(steps) for h in handles])
    elapsed = time.perf_counter() - start
    for h in handles:
        ray.kill(h)
    return elapsed, {k: sum(r[k] for r in results) for k in results[0]}


def run_processes(workers: int, games: int, steps: int, seed: int) -> tuple[float, dict[str, int]]:
    context = multiprocessing.get_context("spawn")
    pipes, processes = [], []
    for i in range(workers):
        ours, theirs = context.Pipe()
        process = context.Process(target=_process_worker, args=(theirs, games, seed, i))
        process.start()
        pipes.append(ours)
        processes.append(process)
    try:
        for pipe in pipes:
            pipe.send(1)  # the workers are up and warm
        for pipe in pipes:
            pipe.recv()
        start = time.perf_counter()
        for pipe in pipes:
            pipe.send(steps)
        results = [pipe.recv() for pipe in pipes]
        elapsed = time.perf_counter() - start
    finally:
        for pipe in pipes:
            pipe.send(None)
        for process in processes:
            process.join()
    return elapsed, {k: sum(r[k] for r in results) for k in results[0]}


def check_object_store(games: int, seed: int) -> str:
    """A Boards through the object store: the copy holds the same cells."""
    import pickle

    import ray

    actor = ray.remote(Rollouts).remote(games, seed, 0)
    ray.get(actor.rollout.remote(3))
    boards = ray.get(actor.boards.remote())
    expected = ray.get(actor.trajectories.remote(0))["obs"][0]
    same = bool((np.asarray(boards.observe(1)) == expected).all())  # float32 planes against their bytes
    ray.kill(actor)
    buffers: list[pickle.PickleBuffer] = []
    stream = pickle.dumps(boards, protocol=5, buffer_callback=buffers.append)
    return (f"a Boards of {len(boards)} games through the object store: same cells {same}; "
            f"its pickle is {len(stream)} bytes in-band and {sum(memoryview(b).nbytes for b in buffers)} out of band")


def time_trajectories(actors: int, games: int, steps: int, seed: int) -> str:
    """`steps` steps of trajectories from each actor, fetched by the driver through the object store."""
    import ray

    remote = ray.remote(num_cpus=1)(Rollouts)
    handles = [remote.remote(games, seed, i) for i in range(actors)]
    ray.get([h.rollout.remote(1) for h in handles])
    start = time.perf_counter()
    batches = ray.get([h.trajectories.remote(steps) for h in handles])
    elapsed = time.perf_counter() - start
    for h in handles:
        ray.kill(h)
    size = sum(array.nbytes for batch in batches for array in batch.values())
    total = actors * games * steps
    return (f"trajectories, {actors} actor{'s' * (actors > 1)} of {games} games, {steps} steps each: {total} agent steps "
            f"and {size / 1e6:.0f} MB in {elapsed:.2f} s, {total / elapsed / 1e6:.2f} M steps/s")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--actors", type=int, nargs="+", default=[1, 2, 4, 8])
    parser.add_argument("--games", type=int, default=4096)
    parser.add_argument("--steps", type=int, default=200)
    parser.add_argument("--seed", type=int, default=2026)
    parser.add_argument("--repeats", type=int, default=1)
    parser.add_argument("--address", default=None, help="a running Ray cluster to join")
    parser.add_argument("--compare", action="store_true", help="time plain processes beside Ray")
    parser.add_argument("--trajectories", type=int, default=0, metavar="STEPS",
                        help="also fetch STEPS steps of trajectories from each actor")
    args = parser.parse_args()

    import ray

    if args.address:
        ray.init(address=args.address, log_to_driver=False)
    else:
        ray.init(num_cpus=max(args.actors), include_dashboard=False, log_to_driver=False)
    try:
        print(check_object_store(args.games, args.seed))
        for actors in args.actors:
            for _ in range(args.repeats):
                elapsed, totals = run_ray(actors, args.games, args.steps, args.seed)
                line = (f"ray, {actors} actor{'s' * (actors > 1)} of {args.games} games: {totals['steps']} agent steps in "
                        f"{elapsed:.2f} s, {totals['steps'] / elapsed / 1e6:.2f} M steps/s; {totals['games']} games, "
                        f"win {totals['wins'] / max(1, totals['games']):.3f}")
                if args.compare:
                    p_elapsed, p_totals = run_processes(actors, args.games, args.steps, args.seed)
                    assert p_totals == totals, (p_totals, totals)  # same seeds, same games
                    line += f"; processes {p_totals['steps'] / p_elapsed / 1e6:.2f} M steps/s"
                print(line, flush=True)
            if args.trajectories:
                print(time_trajectories(actors, args.games, args.trajectories, args.seed), flush=True)
    finally:
        ray.shutdown()


if __name__ == "__main__":
    os.environ.setdefault("RAY_DEDUP_LOGS", "0")
    main()
