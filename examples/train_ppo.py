"""Masked PPO against the random opponent, on the vector env; writes its learning curve.

    python examples/train_ppo.py [--updates 40] [--minutes 0] [--threads 4] [--png build/ppo_learning_curve.png]
                                 [--save examples/agents/ppo.npz]

The policy is a small convolutional network over the (4, 8, 8) planes with
one head of 513 logits (illegal actions masked out with the env's
action_mask) and a value head. Each update collects `--steps` steps of
`--envs` games, then runs clipped PPO epochs over them. The win rate is the
share of the games finished during an update that the agent won. Once it has
stayed at or above `--target` for three updates, an evaluation plays
`--eval-games` fresh games with the sampled policy; training stops when the
evaluation reaches the target too, or at the budget: `--updates` updates
(which gives the same run on any machine) or `--minutes` of wall-clock time,
whichever ends first (0 turns either off); the budget ends with an
evaluation as well. `--save` writes the trained policy as a shipped agent
file (tools/agents.py), which numpy alone plays.
"""

from __future__ import annotations

import argparse
import json
import sys
import time
from pathlib import Path

import numpy as np
import torch
from torch import nn

import quorvels_env
from quorvels_env.gym_env import QuorvelsVectorEnv

NEG = -1e9


class Policy(nn.Module):
    def __init__(self, width: int = 64) -> None:
        super().__init__()
        self.body = nn.Sequential(
            nn.Conv2d(4, width, 3, padding=1), nn.ReLU(),
            nn.Conv2d(width, width, 3, padding=1), nn.ReLU(),
            nn.Flatten(), nn.Linear(width * 64, 256), nn.ReLU(),
        )
        self.logits = nn.Linear(256, quorvels_env.ACTIONS)
        self.value = nn.Linear(256, 1)

    def forward(self, obs: torch.Tensor, mask: torch.Tensor) -> tuple[torch.Tensor, torch.Tensor]:
        hidden = self.body(obs)
        logits = self.logits(hidden).masked_fill(mask == 0, NEG)
        return logits, self.value(hidden).squeeze(-1)

    def description(self) -> dict:
        """The layers in the form of a shipped agent file (tools/agents.py), named as in state_dict()."""
        return {
            "format": 1,
            "body": [{"kind": "conv3x3", "weights": "body.0", "relu": True},
                     {"kind": "conv3x3", "weights": "body.2", "relu": True},
                     {"kind": "flatten"},
                     {"kind": "linear", "weights": "body.5", "relu": True}],
            "logits": [{"kind": "linear", "weights": "logits", "relu": False}],
            "value": [{"kind": "linear", "weights": "value", "relu": False}],
        }


def save_policy(policy: Policy, path: str) -> None:
    sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tools"))
    from agents import save_agent

    weights = {name: tensor.detach().cpu().numpy() for name, tensor in policy.state_dict().items()}
    Path(path).parent.mkdir(parents=True, exist_ok=True)
    save_agent(path, policy.description(), weights)
    print(f"saved the policy to {path} ({Path(path).stat().st_size} bytes)", flush=True)


def evaluate(policy: Policy, games: int, seed: int) -> dict[str, float]:
    """Plays `games` fresh games to their end (sampled actions) and counts the outcomes."""
    env = QuorvelsVectorEnv(games)
    obs, info = env.reset(seed=seed)
    outcome = np.zeros(games, dtype=np.int8)
    open_games = np.ones(games, dtype=bool)
    with torch.no_grad():
        while open_games.any():
            logits, _ = policy(torch.from_numpy(obs), torch.from_numpy(info["action_mask"]))
            actions = torch.distributions.Categorical(logits=logits).sample().numpy()
            obs, _, terminated, truncated, info = env.step(actions)
            finished = (terminated | truncated) & open_games
            if finished.any():
                outcome[finished] = info["outcome"][finished]
                open_games &= ~finished
    return {"win": float((outcome > 0).mean()), "loss": float((outcome < 0).mean()), "draw": float((outcome == 0).mean())}


def run_evaluation(policy: Policy, args: argparse.Namespace, evaluations: list, start: float, update: int) -> dict:
    result = evaluate(policy, args.eval_games, seed=args.seed + 1000 + len(evaluations))
    elapsed = time.perf_counter() - start
    evaluations.append({"update": update, "seconds": elapsed, **result})
    print(f"evaluation over {args.eval_games} fresh games: win {result['win']:.3f}, loss {result['loss']:.3f}, "
          f"draw {result['draw']:.3f} after {elapsed:.0f} s", flush=True)
    return result


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--envs", type=int, default=256)
    parser.add_argument("--steps", type=int, default=64)
    parser.add_argument("--epochs", type=int, default=4)
    parser.add_argument("--minibatch", type=int, default=2048)
    parser.add_argument("--lr", type=float, default=3e-4)
    parser.add_argument("--gamma", type=float, default=0.99)
    parser.add_argument("--lam", type=float, default=0.95)
    parser.add_argument("--clip", type=float, default=0.2)
    parser.add_argument("--entropy", type=float, default=0.01)
    parser.add_argument("--updates", type=int, default=40, help="updates to run at most (0: no limit)")
    parser.add_argument("--minutes", type=float, default=0.0, help="wall-clock minutes at most (0: no limit)")
    parser.add_argument("--target", type=float, default=0.85)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--eval-games", type=int, default=4096)
    parser.add_argument("--png", default="")
    parser.add_argument("--json", default="")
    parser.add_argument("--save", default="", help="write the trained policy to this agent file (.npz)")
    args = parser.parse_args()

    torch.set_num_threads(args.threads)
    torch.manual_seed(args.seed)
    # NEXT_STEP autoreset: the step after an end starts a new game. The loop copies
    # what it keeps into its buffers, so the env may hand out its own.
    env = QuorvelsVectorEnv(args.envs, copy=False)
    policy = Policy()
    optimiser = torch.optim.Adam(policy.parameters(), lr=args.lr)

    n, t_len = args.envs, args.steps
    obs_buf = np.zeros((t_len, n, 4, 8, 8), dtype=np.float32)
    mask_buf = np.zeros((t_len, n, quorvels_env.ACTIONS), dtype=np.int8)
    act_buf = np.zeros((t_len, n), dtype=np.int64)
    logp_buf = np.zeros((t_len, n), dtype=np.float32)
    val_buf = np.zeros((t_len + 1, n), dtype=np.float32)
    rew_buf = np.zeros((t_len, n), dtype=np.float32)
    done_buf = np.zeros((t_len, n), dtype=bool)
    # Steps right after an end reset the game and carry no transition.
    void_buf = np.zeros((t_len, n), dtype=bool)

    obs, info = env.reset(seed=args.seed)
    obs_now, mask_now = obs.copy(), info["action_mask"].copy()
    after_end = np.zeros(n, dtype=bool)
    curve: list[dict[str, float]] = []
    start = time.perf_counter()
    steps_done = 0
    streak = 0
    update = 0
    evaluations: list[dict[str, float]] = []
    result: dict[str, float] = {}
    if not (args.updates or args.minutes):
        parser.error("give a budget: --updates, --minutes or both")
    while not (args.updates and update >= args.updates) and not (
            args.minutes and time.perf_counter() - start >= args.minutes * 60):
        wins = games = 0
        with torch.no_grad():
            for t in range(t_len):
                obs_buf[t], mask_buf[t] = obs_now, mask_now
                void_buf[t] = after_end
                logits, value = policy(torch.from_numpy(obs_now), torch.from_numpy(mask_now))
                dist = torch.distributions.Categorical(logits=logits)
                action = dist.sample()
                act_buf[t] = action.numpy()
                logp_buf[t] = dist.log_prob(action).numpy()
                val_buf[t] = value.numpy()
                obs, reward, terminated, truncated, info = env.step(act_buf[t])
                finished = terminated | truncated
                rew_buf[t] = reward
                done_buf[t] = finished
                if finished.any():
                    games += int(finished.sum())
                    wins += int((info["outcome"][finished] > 0).sum())
                after_end = finished
                obs_now, mask_now = obs.copy(), info["action_mask"].copy()
            _, last_value = policy(torch.from_numpy(obs_now), torch.from_numpy(mask_now))
            val_buf[t_len] = last_value.numpy()
        steps_done += t_len * n

        # GAE; an end cuts the return, a reset step carries nothing.
        adv = np.zeros((t_len, n), dtype=np.float32)
        running = np.zeros(n, dtype=np.float32)
        for t in reversed(range(t_len)):
            nonterminal = ~done_buf[t]
            delta = rew_buf[t] + args.gamma * val_buf[t + 1] * nonterminal - val_buf[t]
            running = delta + args.gamma * args.lam * nonterminal * running
            running[void_buf[t]] = 0.0
            adv[t] = running
        returns = adv + val_buf[:t_len]
        keep = ~void_buf.reshape(-1)
        b_obs = torch.from_numpy(obs_buf.reshape(-1, 4, 8, 8)[keep])
        b_mask = torch.from_numpy(mask_buf.reshape(-1, quorvels_env.ACTIONS)[keep])
        b_act = torch.from_numpy(act_buf.reshape(-1)[keep])
        b_logp = torch.from_numpy(logp_buf.reshape(-1)[keep])
        b_adv = torch.from_numpy(adv.reshape(-1)[keep])
        b_ret = torch.from_numpy(returns.reshape(-1)[keep])
        b_adv = (b_adv - b_adv.mean()) / (b_adv.std() + 1e-8)
        size = b_obs.shape[0]
        for _ in range(args.epochs):
            order = torch.randperm(size)
            for lo in range(0, size, args.minibatch):
                idx = order[lo : lo + args.minibatch]
                logits, value = policy(b_obs[idx], b_mask[idx])
                dist = torch.distributions.Categorical(logits=logits)
                ratio = torch.exp(dist.log_prob(b_act[idx]) - b_logp[idx])
                surrogate = torch.min(ratio * b_adv[idx], ratio.clamp(1 - args.clip, 1 + args.clip) * b_adv[idx])
                loss = -surrogate.mean() + 0.5 * (value - b_ret[idx]).pow(2).mean() - args.entropy * dist.entropy().mean()
                optimiser.zero_grad()
                loss.backward()
                nn.utils.clip_grad_norm_(policy.parameters(), 0.5)
                optimiser.step()
        update += 1
        rate = wins / games if games else float("nan")
        elapsed = time.perf_counter() - start
        curve.append({"update": update, "seconds": elapsed, "agent_steps": steps_done, "games": games, "win_rate": rate})
        print(f"update {update:3d}  {elapsed:6.1f} s  {steps_done:>9} steps  {games:5d} games  win rate {rate:.3f}", flush=True)
        streak = streak + 1 if rate >= args.target else 0
        if streak >= 3:
            result = run_evaluation(policy, args, evaluations, start, update)
            if result["win"] >= args.target:
                break
            streak = 0  # not there yet on fresh games: train on

    if not evaluations or evaluations[-1]["update"] != update:
        result = run_evaluation(policy, args, evaluations, start, update)
    if args.save:
        save_policy(policy, args.save)
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"args": vars(args), "curve": curve, "evaluations": evaluations, "evaluation": result}, f,
                      indent=1)
    if args.png:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt

        fig, ax = plt.subplots(figsize=(6, 3.5), dpi=100)
        # Against agent steps, not seconds: the same run draws the same picture on any machine.
        steps = {p["update"]: p["agent_steps"] for p in curve}
        ax.plot([p["agent_steps"] for p in curve], [p["win_rate"] for p in curve], marker=".")
        ax.plot([steps[e["update"]] for e in evaluations], [e["win"] for e in evaluations], "x", color="tab:red",
                label=f"evaluation, {args.eval_games} fresh games")
        ax.axhline(args.target, color="grey", linestyle="--", linewidth=1, label=f"target {args.target}")
        ax.set_xlabel("agent steps")
        ax.set_ylabel("win rate against random")
        ax.set_ylim(0, 1)
        ax.set_title(f"masked PPO, {n} games; evaluation win rate {result['win']:.3f}")
        ax.legend(loc="lower right")
        fig.tight_layout()
        fig.savefig(args.png)


if __name__ == "__main__":
    main()
