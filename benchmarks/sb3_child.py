"""MaskablePPO.learn over QuorvelsSB3VecEnv against the same over SB3's DummyVecEnv of one-game envs, run by
envs.py in an interpreter that has torch, stable-baselines3 and sb3-contrib: one JSON file of per-block figures.

    python sb3_child.py OUT [--blocks N] [--envs N] [--timesteps N]

Pinned to one core, torch on one thread. Each block trains a fresh model on
each env for the same steps with the same settings, the two in turns, and
records the agent steps per second of process time and of wall-clock time.
"""

from __future__ import annotations

import argparse
import json
import os
import time

import torch
from sb3_contrib import MaskablePPO
from stable_baselines3.common.vec_env import DummyVecEnv

from quorvels_env.gym_env import QuorvelsEnv
from quorvels_env.sb3_env import QuorvelsSB3VecEnv

SETTINGS = {"n_steps": 128, "batch_size": 512, "n_epochs": 4, "policy_kwargs": {"net_arch": [64, 64]}}


def rate(venv, timesteps: int, seed: int) -> dict[str, float]:
    model = MaskablePPO("MlpPolicy", venv, seed=seed, device="cpu", **SETTINGS)
    cpu, wall = time.process_time(), time.perf_counter()
    model.learn(timesteps)
    cpu, wall = time.process_time() - cpu, time.perf_counter() - wall
    return {"cpu": model.num_timesteps / cpu, "wall": model.num_timesteps / wall}


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--blocks", type=int, default=5)
    parser.add_argument("--envs", type=int, default=16)
    parser.add_argument("--timesteps", type=int, default=16384)
    args = parser.parse_args()
    if hasattr(os, "sched_setaffinity"):
        os.sched_setaffinity(0, {sorted(os.sched_getaffinity(0))[0]})
    torch.set_num_threads(1)
    blocks = []
    for block in range(args.blocks):
        blocks.append({
            "native": rate(QuorvelsSB3VecEnv(args.envs), args.timesteps, block),
            "dummy": rate(DummyVecEnv([QuorvelsEnv for _ in range(args.envs)]), args.timesteps, block),
        })
    with open(args.out, "w") as file:
        json.dump({"envs": args.envs, "timesteps": args.timesteps, "settings": SETTINGS, "blocks": blocks,
                   "torch": torch.__version__}, file)


if __name__ == "__main__":
    main()
