"""AlphaZero-style training: self-play with quorvels_board.Puct, a small network, a replay buffer.

    python examples/alphazero.py [--minutes 30] [--iterations 0] [--threads 4] [--out build/alphazero]

Self-play keeps `--games` games going side by side: a game that ends starts
again at the next ply. An iteration plays `--plies` plies of all of them;
every ply is one `Puct.search` over every game (one call of the network per
simulation wave, for every game's leaf at once), with Dirichlet noise at the
roots; for a game's first `--temperature-plies` plies the ply is drawn in
proportion to the visits, then the most visited is played. Once a game has
ended, each of its positions goes into a replay buffer with its mask, the
root's visit shares (the policy target) and the game's outcome for the side to
move (the value target; with `--value-target mix`, the mean of the outcome
and the search's root value; a game cut at the horizon counts 0, as the
search values it). The network then takes `--reuse` times as many samples from the buffer as the
iteration added, in minibatches, with the loss of AlphaZero: the cross-entropy
of the masked policy against the visit shares, the squared error of the value,
and weight decay.

The network is small: a 3x3 convolution, `--blocks` residual blocks of two,
a linear layer, and two heads over it: 513 prior logits and a tanh value,
from the (4, 8, 8) planes of the side to move.

Every `--eval-minutes` of training (and at the end) the agent plays matches
(`quorvels_env.evaluation.play_match`, both colours, seeded) against each of
`--opponents`, searching with `--eval-simulations` simulations without noise
and playing the most visited ply. Its rating comes from those scores by
maximum likelihood against the opponents' ratings of `--anchors` (the ladder's,
docs/ladder.md). The budget is `--iterations` (the same run on any machine) or
`--minutes` of training, evaluations not counted, whichever ends first.

Writes into `--out`: the trained network as a shipped agent (`alphazero.npz`,
tools/agents.py), the curve as JSON (`alphazero.json`) and as a picture
(`alphazero.png`); `--agent`, `--json` and `--png` put them elsewhere.
"""

from __future__ import annotations

import argparse
import json
import math
import os
import platform
import sys
import time

import numpy as np
import torch
from torch import nn

import quorvels_board
from quorvels_env.evaluation import play_match

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from agents import SearchedAgent, load_agent, save_agent  # noqa: E402

ACTIONS = quorvels_board.ACTIONS
NEG = -1e9


class Block(nn.Module):
    def __init__(self, width: int) -> None:
        super().__init__()
        self.conv1 = nn.Conv2d(width, width, 3, padding=1)
        self.conv2 = nn.Conv2d(width, width, 3, padding=1)

    def forward(self, x: torch.Tensor) -> torch.Tensor:
        return torch.relu(x + self.conv2(torch.relu(self.conv1(x))))


class Net(nn.Module):
    def __init__(self, width: int = 32, blocks: int = 1, hidden: int = 128) -> None:
        super().__init__()
        self.width, self.blocks, self.hidden = width, blocks, hidden
        self.stem = nn.Conv2d(4, width, 3, padding=1)
        self.tower = nn.ModuleList(Block(width) for _ in range(blocks))
        self.fc = nn.Linear(width * 64, hidden)
        self.logits = nn.Linear(hidden, ACTIONS)
        self.value = nn.Linear(hidden, 1)

    def forward(self, obs: torch.Tensor) -> tuple[torch.Tensor, torch.Tensor]:
        x = torch.relu(self.stem(obs))
        for block in self.tower:
            x = block(x)
        hidden = torch.relu(self.fc(x.flatten(1)))
        return self.logits(hidden), torch.tanh(self.value(hidden)).squeeze(-1)

    def description(self) -> dict:
        """The layers as tools/agents.py reads them, over the names of the state dict."""
        body: list[dict] = [{"kind": "conv3x3", "weights": "stem", "relu": True}]
        for k in range(self.blocks):
            body.append({"kind": "residual", "relu": True, "body": [
                {"kind": "conv3x3", "weights": f"tower.{k}.conv1", "relu": True},
                {"kind": "conv3x3", "weights": f"tower.{k}.conv2", "relu": False}]})
        body += [{"kind": "flatten"}, {"kind": "linear", "weights": "fc", "relu": True}]
        return {"format": 1, "body": body,
                "logits": [{"kind": "linear", "weights": "logits", "relu": False}],
                "value": [{"kind": "linear", "weights": "value", "relu": False}, {"kind": "tanh"}]}


def network_evaluator(net: Net):
    """The search's evaluator over the network: priors and values of one wave's leaves."""
    def evaluate(obs, mask):
        with torch.no_grad():
            logits, values = net(torch.from_numpy(np.array(obs, dtype=np.float32)))
        return logits.numpy(), values.numpy()
    return evaluate


class Replay:
    """The last `capacity` positions of self-play, in a ring."""

    def __init__(self, capacity: int) -> None:
        self.obs = np.zeros((capacity, 4, 8, 8), np.uint8)
        self.mask = np.zeros((capacity, ACTIONS), bool)
        self.policy = np.zeros((capacity, ACTIONS), np.float16)
        self.value = np.zeros(capacity, np.float32)
        self.capacity, self.size, self.next = capacity, 0, 0

    def add(self, obs: np.ndarray, mask: np.ndarray, policy: np.ndarray, value: np.ndarray) -> None:
        for lo in range(0, len(obs), self.capacity):
            chunk = slice(lo, lo + self.capacity)
            count = len(obs[chunk])
            rows = (self.next + np.arange(count)) % self.capacity
            self.obs[rows], self.mask[rows] = obs[chunk], mask[chunk]
            self.policy[rows], self.value[rows] = policy[chunk], value[chunk]
            self.next = int((self.next + count) % self.capacity)
            self.size = min(self.capacity, self.size + count)

    def sample(self, count: int, rng: np.random.Generator) -> tuple[torch.Tensor, ...]:
        rows = rng.integers(0, self.size, count)
        return (torch.from_numpy(self.obs[rows].astype(np.float32)), torch.from_numpy(self.mask[rows]),
                torch.from_numpy(self.policy[rows].astype(np.float32)), torch.from_numpy(self.value[rows]))


class SelfPlay:
    """`--games` games of self-play that go on from iteration to iteration: a game that ends starts
    again at the next ply (so every search has a full batch), and its positions go to the buffer
    once its outcome is known."""

    def __init__(self, args: argparse.Namespace) -> None:
        self.args = args
        self.games = quorvels_board.Games(args.games, frogs=args.frogs, horizon=args.horizon, opponent=None,
                                          autoreset_mode="NextStep", seed=args.seed)
        self.games.reset()
        # The search draws the noise and the ply from the visits; past the first plies the most
        # visited is played instead.
        self.search = quorvels_board.Puct(args.simulations, c_init=args.c_init, dirichlet_alpha=args.dirichlet_alpha,
                                          dirichlet_fraction=args.dirichlet_fraction, temperature=1.0,
                                          seed=args.seed + 1, threads=args.threads)
        self.pending: list[list[tuple]] = [[] for _ in range(args.games)]
        self.ended = {"games": 0, "red_wins": 0, "draws": 0, "plies": 0}

    def play(self, net: Net, plies: int) -> dict[str, np.ndarray]:
        """`plies` plies of every game; the positions of the games that ended, with their targets."""
        evaluate = network_evaluator(net)
        games, done = self.games, []
        for _ in range(plies):
            actions, visits, values = self.search.search(games, evaluate)
            actions, visits = np.array(actions), np.asarray(visits)
            # A game that ended at the last ply is not searched: this ply starts it again.
            rows = np.flatnonzero(visits.any(axis=1))
            late = rows[np.asarray(games.plies)[rows] >= self.args.temperature_plies]
            actions[late] = visits[late].argmax(axis=1)
            counts = visits[rows].astype(np.float32)
            policy = (counts / counts.sum(axis=1, keepdims=True)).astype(np.float16)
            obs = np.asarray(games.observe())[rows].astype(np.uint8)
            mask = np.asarray(games.legal_actions())[rows]
            root = np.asarray(values)[rows]
            side = np.asarray(games.to_move)[rows]
            for k, g in enumerate(rows):
                self.pending[g].append((obs[k], mask[k], policy[k], root[k], side[k]))
            _, _, _, terminated, truncated, outcome, _ = games.step(actions)
            terminated, truncated, outcome = np.asarray(terminated), np.asarray(truncated), np.asarray(outcome)
            for g in np.flatnonzero(terminated | truncated):
                # The search values a cut game at 0; so does its value target.
                red = 0 if truncated[g] else int(outcome[g])
                self.ended["games"] += 1
                self.ended["red_wins"] += red > 0
                self.ended["draws"] += red == 0
                self.ended["plies"] += len(self.pending[g])
                done += [(o, m, p, r, red if s == 1 else -red) for o, m, p, r, s in self.pending[g]]
                self.pending[g] = []
        if not done:
            empty = np.zeros(0, np.float32)
            return {"obs": np.zeros((0, 4, 8, 8), np.uint8), "mask": np.zeros((0, ACTIONS), bool),
                    "policy": np.zeros((0, ACTIONS), np.float16), "value": empty}
        obs, mask, policy, root, outcome = (np.array(column) for column in zip(*done))
        outcome = outcome.astype(np.float32)
        value = (outcome + root) / 2 if self.args.value_target == "mix" else outcome
        return {"obs": obs, "mask": mask, "policy": policy, "value": value.astype(np.float32)}


def train(net: Net, optimiser: torch.optim.Optimizer, replay: Replay, samples: int, args: argparse.Namespace,
          rng: np.random.Generator) -> dict[str, float]:
    policy_loss = value_loss = 0.0
    steps = max(1, samples // args.batch)
    for _ in range(steps):
        obs, mask, target, z = replay.sample(args.batch, rng)
        logits, value = net(obs)
        logp = torch.log_softmax(logits.masked_fill(~mask, NEG), dim=1)
        p_loss = -(target * logp).sum(dim=1).mean()
        v_loss = (value - z).pow(2).mean()
        optimiser.zero_grad()
        (p_loss + v_loss).backward()
        optimiser.step()
        policy_loss += p_loss.item()
        value_loss += v_loss.item()
    return {"steps": steps, "policy_loss": policy_loss / steps, "value_loss": value_loss / steps}


def rating(scores: list[tuple[float, int, float]]) -> tuple[float, float]:
    """The maximum-likelihood Elo of a player with score s over g games against each of the
    rated opponents (s, g, rating), and 1.96 standard errors of it."""
    total = sum(g for _, g, _ in scores)
    # Half a virtual draw against each keeps a clean sweep finite.
    points = [((s * g + 0.25) / (g + 0.5), g + 0.5, r) for s, g, r in scores]
    scale = math.log(10) / 400
    lo, hi = -4000.0, 6000.0
    for _ in range(100):
        mid = (lo + hi) / 2
        slope = sum(g * (s - 1 / (1 + 10 ** ((r - mid) / 400))) for s, g, r in points)
        lo, hi = (mid, hi) if slope > 0 else (lo, mid)
    elo = (lo + hi) / 2
    information = sum(g * p * (1 - p) for g, p in
                      ((g, 1 / (1 + 10 ** ((r - elo) / 400))) for _, g, r in points)) * scale * scale
    return elo, (1.96 / math.sqrt(information) if total else float("inf"))


def score_interval(wins: int, draws: int, games: int) -> tuple[float, float]:
    """A normal 95 % interval of the mean score (1, 1/2, 0 a game)."""
    score = (wins + draws / 2) / games
    second = (wins + draws / 4) / games
    spread = 1.96 * math.sqrt(max(second - score * score, 0.0) / games)
    return max(0.0, score - spread), min(1.0, score + spread)


def opponent_of(name: str):
    """A ladder name, or agent:PATH for a shipped agent played by its masked argmax."""
    if name.startswith("agent:"):
        return load_agent(name[len("agent:"):]).policy
    return name


def evaluate_agent(net: Net, args: argparse.Namespace, anchors: dict[str, float], count: int) -> dict:
    net.eval()
    agent = SearchedAgent(network_evaluator(net), args.eval_simulations, seed=args.seed + 10_000 + count,
                          threads=args.threads)
    results = {}
    for k, name in enumerate(args.opponents):
        match = play_match(agent, opponent_of(name), games=args.eval_games, seed=args.seed + 20_000 + 100 * count + k,
                           threads=args.threads)
        low, high = score_interval(match.wins, match.draws, match.games)
        results[name] = {"wins": match.wins, "draws": match.draws, "losses": match.losses,
                         "score": match.score, "interval": [low, high]}
    net.train()
    rated = [(r["score"], args.eval_games, anchors[name]) for name, r in results.items() if name in anchors]
    elo, spread = rating(rated) if rated else (float("nan"), float("nan"))
    return {"matches": results, "elo": elo, "elo_spread": spread}


def plot(path: str, evaluations: list[dict], anchors: dict[str, float], title: str) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, (left, right) = plt.subplots(1, 2, figsize=(10, 3.8), dpi=100)
    minutes = [e["minutes"] for e in evaluations]
    elo = np.array([e["elo"] for e in evaluations])
    spread = np.array([e["elo_spread"] for e in evaluations])
    left.errorbar(minutes, elo, yerr=spread, marker="o", capsize=3, label="AlphaZero-style agent")
    colours = {name: f"C{k + 1}" for k, name in enumerate(evaluations[0]["matches"])}
    for name, value in sorted(anchors.items(), key=lambda item: -item[1]):
        left.axhline(value, color=colours[name], linestyle="--", linewidth=1, label=name)
    left.set_xlabel("minutes of training")
    left.set_ylabel("Elo (the ladder's scale, random 0)")
    left.legend(loc="lower right", fontsize=8)
    for name in evaluations[0]["matches"]:
        scores = np.array([e["matches"][name]["score"] for e in evaluations])
        bounds = np.array([e["matches"][name]["interval"] for e in evaluations])
        right.errorbar(minutes, scores, yerr=[scores - bounds[:, 0], bounds[:, 1] - scores], marker="o", capsize=3,
                       color=colours[name], label=f"against {os.path.basename(name)}")
    right.axhline(0.5, color="grey", linewidth=1)
    right.set_ylim(0, 1)
    right.set_xlabel("minutes of training")
    right.set_ylabel("score (wins + draws / 2)")
    right.legend(loc="lower right", fontsize=8)
    fig.suptitle(title, fontsize=10)
    fig.tight_layout()
    fig.savefig(path)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--iterations", type=int, default=0, help="iterations to run at most (0: no limit)")
    parser.add_argument("--minutes", type=float, default=30.0, help="minutes of training at most (0: no limit)")
    parser.add_argument("--threads", type=int, default=4, help="torch's threads and the search's")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--games", type=int, default=512, help="self-play games side by side")
    parser.add_argument("--plies", type=int, default=32, help="plies of every game an iteration")
    parser.add_argument("--simulations", type=int, default=32, help="simulations a ply in self-play")
    parser.add_argument("--temperature-plies", type=int, default=12)
    parser.add_argument("--c-init", type=float, default=1.25)
    parser.add_argument("--dirichlet-alpha", type=float, default=0.3)
    parser.add_argument("--dirichlet-fraction", type=float, default=0.25)
    parser.add_argument("--value-target", choices=["outcome", "mix"], default="mix")
    parser.add_argument("--width", type=int, default=32)
    parser.add_argument("--blocks", type=int, default=1)
    parser.add_argument("--hidden", type=int, default=128)
    parser.add_argument("--lr", type=float, default=1e-3)
    parser.add_argument("--weight-decay", type=float, default=1e-4)
    parser.add_argument("--batch", type=int, default=512)
    parser.add_argument("--buffer", type=int, default=100_000, help="positions the replay buffer keeps")
    parser.add_argument("--reuse", type=float, default=4.0, help="samples trained on per new position")
    parser.add_argument("--frogs", type=int, default=2)
    parser.add_argument("--horizon", type=int, default=200)
    parser.add_argument("--eval-minutes", type=float, default=5.0, help="minutes of training between evaluations")
    parser.add_argument("--eval-games", type=int, default=200)
    parser.add_argument("--eval-simulations", type=int, default=64)
    parser.add_argument("--opponents", default="greedy,mcts:200,alphabeta:3",
                        help="comma-separated; agent:PATH for a shipped agent file")
    parser.add_argument("--anchors", default="greedy=205,mcts:200=373,alphabeta:3=422",
                        help="ratings of opponents (the ladder's), NAME=ELO,...")
    parser.add_argument("--out", default="build/alphazero")
    parser.add_argument("--agent", default="")
    parser.add_argument("--json", default="")
    parser.add_argument("--png", default="")
    args = parser.parse_args()
    if not (args.iterations or args.minutes):
        parser.error("give a budget: --iterations, --minutes or both")
    args.opponents = [name for name in args.opponents.split(",") if name]
    anchors = {}
    for item in filter(None, args.anchors.split(",")):
        name, _, value = item.rpartition("=")
        anchors[name] = float(value)
    anchors = {name: value for name, value in anchors.items() if name in args.opponents}
    os.makedirs(args.out, exist_ok=True)
    agent_path = args.agent or os.path.join(args.out, "alphazero.npz")
    json_path = args.json or os.path.join(args.out, "alphazero.json")
    png_path = args.png or os.path.join(args.out, "alphazero.png")

    torch.set_num_threads(args.threads)
    torch.manual_seed(args.seed)
    rng = np.random.default_rng(args.seed)
    net = Net(args.width, args.blocks, args.hidden)
    optimiser = torch.optim.AdamW(net.parameters(), lr=args.lr, weight_decay=args.weight_decay)
    replay = Replay(args.buffer)
    self_play = SelfPlay(args)
    log: list[dict] = []
    evaluations: list[dict] = []
    training = 0.0  # seconds of self-play and training
    training_cpu = 0.0  # their CPU seconds, every thread's
    wall = time.perf_counter()
    cpu = time.process_time()
    next_eval = 0.0

    def run_evaluation(iteration: int) -> None:
        started = time.perf_counter()
        result = evaluate_agent(net, args, anchors, len(evaluations))
        result.update(iteration=iteration, minutes=training / 60, cpu_minutes=training_cpu / 60,
                      seconds=time.perf_counter() - started)
        evaluations.append(result)
        scores = ", ".join(f"{name} {r['score']:.3f} [{r['interval'][0]:.3f}, {r['interval'][1]:.3f}]"
                           for name, r in result["matches"].items())
        print(f"evaluation after {training / 60:5.1f} min ({iteration} iterations): Elo {result['elo']:.0f} "
              f"± {result['elo_spread']:.0f}; {scores} ({result['seconds']:.0f} s)", flush=True)

    iteration = 0
    while not (args.iterations and iteration >= args.iterations) and not (
            args.minutes and training >= args.minutes * 60):
        if args.eval_minutes and training >= next_eval:
            run_evaluation(iteration)
            next_eval += args.eval_minutes * 60
        started, started_cpu = time.perf_counter(), time.process_time()
        net.eval()
        played = self_play.play(net, args.plies)
        net.train()
        replay.add(played["obs"], played["mask"], played["policy"], played["value"])
        positions = len(played["obs"])
        losses = (train(net, optimiser, replay, int(args.reuse * positions), args, rng) if replay.size
                  else {"steps": 0, "policy_loss": float("nan"), "value_loss": float("nan")})
        training += time.perf_counter() - started
        training_cpu += time.process_time() - started_cpu
        iteration += 1
        log.append({"iteration": iteration, "minutes": training / 60, "cpu_minutes": training_cpu / 60,
                    "positions": positions,
                    **self_play.ended, **losses})
        print(f"iteration {iteration:3d}  {training / 60:5.1f} min  {positions:6d} positions  "
              f"{self_play.ended['games']:6d} games  policy loss {losses['policy_loss']:.3f}  "
              f"value loss {losses['value_loss']:.3f}", flush=True)
    run_evaluation(iteration)

    weights = {name: value.detach().numpy() for name, value in net.state_dict().items()}
    save_agent(agent_path, net.description(), weights)
    machine = {"cores": os.cpu_count(), "platform": platform.machine(), "load": list(os.getloadavg()),
               "affinity": sorted(os.sched_getaffinity(0))}
    with open(json_path, "w") as out:
        json.dump({"args": vars(args), "anchors": anchors, "iterations": log, "evaluations": evaluations,
                   "training_minutes": training / 60, "training_cpu_minutes": training_cpu / 60,
                   "wall_minutes": (time.perf_counter() - wall) / 60,
                   "cpu_minutes": (time.process_time() - cpu) / 60, "machine": machine}, out, indent=1)
    last = evaluations[-1]
    title = (f"AlphaZero-style self-play, {args.games} games x {args.simulations} simulations, "
             f"{args.threads} threads; evaluation {args.eval_simulations} simulations, {args.eval_games} games")
    try:
        plot(png_path, evaluations, anchors, title)
    except ImportError:
        print("matplotlib is not installed: no plot")
    print(f"after {training / 60:.1f} min of training: Elo {last['elo']:.0f} ± {last['elo_spread']:.0f}; "
          f"wrote {agent_path}, {json_path}, {png_path}", flush=True)


if __name__ == "__main__":
    main()
