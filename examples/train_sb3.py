"""sb3-contrib's MaskablePPO against the random opponent, on QuorvelsSB3VecEnv, to a step budget.

    python examples/train_sb3.py [--timesteps 491520] [--envs 64] [--threads 4] [--seed 0] [--save model.zip]

The policy is MaskablePPO's actor-critic with a small convolutional feature
extractor over the (4, 8, 8) planes; the illegal actions are masked out with
the env's `action_masks()`. Training runs for `--timesteps` agent steps (a
budget in steps, so the same command gives the same run anywhere), then an
evaluation plays `--eval-games` fresh games to their end with the trained
policy, sampled and deterministic, and counts wins, losses and draws.
"""

from __future__ import annotations

import argparse
import json
import time

import numpy as np
import torch
from sb3_contrib import MaskablePPO
from stable_baselines3.common.torch_layers import BaseFeaturesExtractor
from stable_baselines3.common.vec_env import VecMonitor
from torch import nn

from quorvels_env.gym_env import QuorvelsVectorEnv
from quorvels_env.sb3_env import QuorvelsSB3VecEnv


class Planes(BaseFeaturesExtractor):
    """Two 3 × 3 convolutions over the planes, then one dense layer."""

    def __init__(self, observation_space, width: int = 64, features: int = 256) -> None:
        super().__init__(observation_space, features)
        self.net = nn.Sequential(
            nn.Conv2d(4, width, 3, padding=1), nn.ReLU(),
            nn.Conv2d(width, width, 3, padding=1), nn.ReLU(),
            nn.Flatten(), nn.Linear(width * 64, features), nn.ReLU(),
        )

    def forward(self, observations: torch.Tensor) -> torch.Tensor:
        return self.net(observations)


def evaluate(model: MaskablePPO, games: int, seed: int, deterministic: bool) -> dict[str, float]:
    """Plays `games` fresh games to their end and counts the outcomes."""
    env = QuorvelsVectorEnv(games)
    obs, infos = env.reset(seed=seed)
    outcome = np.zeros(games, dtype=np.int8)
    open_games = np.ones(games, dtype=bool)
    while open_games.any():
        actions, _ = model.predict(obs, action_masks=infos["action_mask"].astype(bool), deterministic=deterministic)
        obs, _, terminated, truncated, infos = env.step(actions)
        finished = (terminated | truncated) & open_games
        if finished.any():
            outcome[finished] = infos["outcome"][finished]
            open_games &= ~finished
    return {"win": float((outcome > 0).mean()), "loss": float((outcome < 0).mean()), "draw": float((outcome == 0).mean())}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--timesteps", type=int, default=491_520, help="agent steps to train (the budget)")
    parser.add_argument("--envs", type=int, default=64)
    parser.add_argument("--n-steps", type=int, default=128)
    parser.add_argument("--batch-size", type=int, default=512)
    parser.add_argument("--epochs", type=int, default=4)
    parser.add_argument("--lr", type=float, default=3e-4)
    parser.add_argument("--entropy", type=float, default=0.01)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--eval-games", type=int, default=4096)
    parser.add_argument("--save", default="", help="where to save the trained model (a .zip)")
    parser.add_argument("--json", default="", help="where to write the figures")
    args = parser.parse_args()

    torch.set_num_threads(args.threads)
    env = VecMonitor(QuorvelsSB3VecEnv(args.envs))
    model = MaskablePPO(
        "MlpPolicy", env, n_steps=args.n_steps, batch_size=args.batch_size, n_epochs=args.epochs,
        learning_rate=args.lr, ent_coef=args.entropy, gamma=0.99, gae_lambda=0.95, seed=args.seed, device="cpu",
        policy_kwargs={"features_extractor_class": Planes, "net_arch": []}, verbose=0,
    )
    start = time.perf_counter()
    model.learn(args.timesteps)
    seconds = time.perf_counter() - start
    print(f"trained {model.num_timesteps} agent steps in {seconds:.0f} s ({model.num_timesteps / seconds:.0f} steps/s)",
          flush=True)
    if args.save:
        model.save(args.save)
    results = {}
    for deterministic in (False, True):
        kind = "deterministic" if deterministic else "sampled"
        results[kind] = evaluate(model, args.eval_games, args.seed + 1000, deterministic)
        print(f"evaluation, {kind} policy, {args.eval_games} fresh games against random: "
              f"win {results[kind]['win']:.3f}, loss {results[kind]['loss']:.3f}, draw {results[kind]['draw']:.3f}",
              flush=True)
    if args.json:
        with open(args.json, "w") as file:
            json.dump({"args": vars(args), "timesteps": model.num_timesteps, "seconds": seconds, **results}, file,
                      indent=1)


if __name__ == "__main__":
    main()
