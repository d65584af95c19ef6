"""Timings of quorvels_env, run in a child by envs.py: one JSON file of per-block figures.

    python envs_child.py OUT [--blocks N] [--games N] [--steps N]

Pinned to one core. In each block: `steps` vector env steps (random
opponent, the agent's actions drawn by the module beforehand, outside the
timer), the same number of steps of the numpy reference env, and the one
module call an env step makes, timed alone on games of its own; then AEC steps on
one game, steps of the Gymnasium vector env with its default copies, its
legal draw (`sample_actions`) and one draw by Gymnasium's masked sampling.
"""

from __future__ import annotations

import argparse
import json
import os
import time

import numpy as np

import quorvels_board
from env_reference import NumpyGame
from quorvels_env import BatchGame, GameSpec
from quorvels_env.gym_env import QuorvelsVectorEnv
from quorvels_env.pettingzoo_env import QuorvelsAEC


def time_env(game: BatchGame, steps: int) -> float:
    total = 0
    for _ in range(steps):
        actions = np.asarray(game.boards.sample_actions(1), dtype=np.int64)
        start = time.perf_counter_ns()
        game.step(actions)
        total += time.perf_counter_ns() - start
    return total / steps


def time_vector(envs, steps: int) -> float:
    total = 0
    for _ in range(steps):
        actions = np.asarray(envs.game.boards.sample_actions(1), dtype=np.int64)
        start = time.perf_counter_ns()
        envs.step(actions)
        total += time.perf_counter_ns() - start
    return total / steps


def time_draws(envs: QuorvelsVectorEnv, steps: int) -> float:
    """The env's legal draw for the observations of its last step."""
    total = 0
    for _ in range(steps):
        start = time.perf_counter_ns()
        envs.sample_actions()
        total += time.perf_counter_ns() - start
    return total / steps


def time_gymnasium_draw(envs: QuorvelsVectorEnv, mask) -> float:
    """Gymnasium's masked sampling of the batched action space: one Python draw per game."""
    start = time.perf_counter_ns()
    envs.action_space.sample(mask=tuple(mask))
    return time.perf_counter_ns() - start


def time_reference(game: NumpyGame, steps: int) -> float:
    total = 0
    for _ in range(steps):
        actions = game.random_actions(1)
        start = time.perf_counter_ns()
        game.step(actions)
        total += time.perf_counter_ns() - start
    return total / steps


def time_module_calls(game: BatchGame, steps: int) -> float:
    """The one call a step makes, `Games.step` into buffers of its own, on the env's own kind of games."""
    games = game.games
    n = game.num_games
    obs, mask = np.zeros((n, 4, 8, 8), dtype=np.float32), np.zeros((n, 513), dtype=bool)
    rewards, outcome = np.zeros(n), np.zeros(n, dtype=np.int8)
    terminated, truncated = np.zeros(n, dtype=bool), np.zeros(n, dtype=bool)
    total = 0
    for _ in range(steps):
        actions = np.asarray(game.boards.sample_actions(1), dtype=np.int64)
        start = time.perf_counter_ns()
        games.step(actions, obs=obs, mask=mask, rewards=rewards, terminated=terminated, truncated=truncated,
                   outcome=outcome)
        total += time.perf_counter_ns() - start
    return total / steps


def time_aec(env: QuorvelsAEC, steps: int, rng: np.random.Generator) -> float:
    total = 0
    env.reset(seed=1)
    for _ in range(steps):
        agent = env.agent_selection
        if env.terminations[agent] or env.truncations[agent]:
            env.reset()
            agent = env.agent_selection
        mask = env.observe(agent)["action_mask"]
        action = int(np.flatnonzero(mask)[rng.integers(int(mask.sum()))])
        start = time.perf_counter_ns()
        env.step(action)
        total += time.perf_counter_ns() - start
    return total / steps


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--blocks", type=int, default=7)
    parser.add_argument("--games", type=int, default=16384)
    parser.add_argument("--steps", type=int, default=30)
    args = parser.parse_args()
    if hasattr(os, "sched_setaffinity"):
        os.sched_setaffinity(0, {sorted(os.sched_getaffinity(0))[0]})
    game_spec = GameSpec()
    env = BatchGame(args.games, game_spec, seed=1)
    env.reset(seed=1)
    calls = BatchGame(args.games, game_spec, seed=2)
    calls.reset(seed=2)
    reference = NumpyGame(args.games, game_spec, seed=3)
    aec = QuorvelsAEC(game_spec)
    vector = QuorvelsVectorEnv(args.games, game_spec)  # copy=True, the default
    _, vector_infos = vector.reset(seed=5)
    rng = np.random.default_rng(4)
    for warm in (env, calls):
        warm.step(np.full(args.games, quorvels_board.GROW, dtype=np.int64))
    blocks = []
    for _ in range(args.blocks):
        blocks.append({
            "env": time_env(env, args.steps),
            "reference": time_reference(reference, max(1, args.steps // 5)),
            "calls": time_module_calls(calls, args.steps),
            "aec": time_aec(aec, 20 * args.steps, rng),
            "vector_copy": time_vector(vector, args.steps),
            "draw": time_draws(vector, args.steps),
            "gymnasium_draw": time_gymnasium_draw(vector, vector_infos["action_mask"]),
        })
    with open(args.out, "w") as file:
        json.dump({"games": args.games, "blocks": blocks}, file)


if __name__ == "__main__":
    main()
