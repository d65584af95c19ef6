"""A round robin of the named players and the shipped agents (examples/agents, tools/agents.py,
each played by its masked argmax): every pair plays a match of quorvels_env.evaluation, the ratings
are fitted by maximum likelihood (random at 0), and the table goes into a Markdown file and the
ratings into a plot.

    python tools/ladder.py --games 400 --threads 4 --out docs/ladder.md --plot docs/images/ladder.png
"""

from __future__ import annotations

import argparse
import os
import platform
import time
from itertools import combinations

import numpy as np

from agents import SearchedAgent, load_agent, shipped_agents
from quorvels_env.evaluation import PlayerLike, elo_ratings, play_match

PLAYERS = ["random", "greedy", "alphabeta:1", "alphabeta:2", "alphabeta:3", "mcts:50", "mcts:200", "mcts:800"]
AGENTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "examples", "agents")
# Shipped networks also played through quorvels_board.Puct, with the simulations a ply: the network
# runs in numpy, so few keep the ladder to minutes; their pairs play `--searched-games` games.
SEARCHED = {"alphazero:16": ("alphazero.npz", 16)}


def searched_players() -> list[str]:
    return [name for name, (file, _) in SEARCHED.items() if os.path.exists(os.path.join(AGENTS, file))]


def searched_agent(name: str, seed: int, threads: int) -> SearchedAgent:
    file, simulations = SEARCHED[name]
    return SearchedAgent(load_agent(os.path.join(AGENTS, file)).evaluate, simulations, seed=seed, threads=threads,
                         name=name)


def round_robin(players: list[str], games: int, seed: int, threads: int, agents: dict[str, PlayerLike],
                searched_games: int) -> tuple[np.ndarray, np.ndarray, list]:
    """Every pair of `players`, each a name, the label of a policy in `agents` or a searched agent's
    name (SEARCHED), whose pairs play `searched_games` games."""
    count = len(players)
    scores = np.zeros((count, count))
    played = np.zeros((count, count))
    matches = []
    for pair, (i, j) in enumerate(combinations(range(count), 2)):
        sides = [searched_agent(name, seed + pair, threads) if name in SEARCHED else agents.get(name, name)
                 for name in (players[i], players[j])]
        match_games = searched_games if players[i] in SEARCHED or players[j] in SEARCHED else games
        result = play_match(*sides, games=match_games, seed=seed + pair, threads=threads)
        scores[i, j] = result.wins + result.draws / 2
        scores[j, i] = result.losses + result.draws / 2
        played[i, j] = played[j, i] = match_games
        matches.append((players[i], players[j], result))
        print(f"{players[i]:>12} - {players[j]:<12} {result.wins:4d} {result.draws:4d} {result.losses:4d}", flush=True)
    return scores, played, matches


# Why deeper search does not always win here, as measured by tools/ladder_profile.py (kept in the
# page as written: the ladder does not measure it again).
EXPLAINED = [
    "## Where more search does not win",
    "",
    "Two results look like faults and are not: the searches return what their definitions say (alpha-beta",
    "equals plain minimax, UCT puts its visits on a winning ply: tests/test_players.py), and what they",
    "lack is in the game. `python tools/ladder_profile.py --games 1000` (seed 21) measured:",
    "",
    "| pair | wins-draws-losses of the first | grows a game by ply 40, first / second | legal moves at ply 30, first / second |",
    "|---|---|---|---|",
    "| alphabeta:1 - alphabeta:2 | 754-52-194 | 0.2 / 8.2 (first red) | 7.0 / 6.5; as blue 11.9 / 2.8 |",
    "| alphabeta:1 - alphabeta:3 | 577-97-326 | 0.5 / 8.4 (first red) | 14.9 / 4.0 |",
    "| alphabeta:2 - alphabeta:3 | 83-45-872 | 8.1 / 0.2 (first red) | 6.5 / 6.2 |",
    "| alphabeta:3 - alphabeta:4 | 151-57-792 | 3.0 / 4.2 (first red) | 6.8 / 14.6 |",
    "| mcts:200 - mcts:800 | 399-240-361 | 2.3 / 4.5 (first red) | 15.7 / 12.9 |",
    "| mcts:200 - mcts:3200 | 365-257-378 | 1.5 / 7.1 (first red) | 12.9 / 5.2 |",
    "",
    "- **alphabeta:2 below alphabeta:1** is the evaluation's horizon. It counts frogs now (512 a frog)",
    "  and moves only as a tie-break, but a move adds a frog and the game ends when no one can change a",
    "  cell, so the side that still has moves late multiplies. A search that sees the reply's grow",
    "  takes the other's frogs first with grows of its own, which pave its own frogs in with lily pads:",
    "  depth 2 grows 8 times a game against depth 1's 0.2 and, as red, has a quarter of depth 1's moves",
    "  at ply 30. Depth 1 sees only its own ply, where a move is one frog more, and keeps moving. Among",
    "  depths 2 to 4 the deeper wins; against depths 1 and 2 the loser is the one that grows most.",
    "- **mcts:200 against mcts:800** is close to even, not a fault: 0.519 here (399-240-361), about",
    "  0.54 in the ladder's matches, and 200 against 3200 simulations 0.493. Random rollouts stop",
    "  telling the plies apart past a couple of hundred simulations, so more of them buy nothing",
    "  measurable; what they add leans the way alpha-beta does, to earlier grows and fewer moves",
    "  (3200 simulations as blue: 7.1 grows a game by ply 40 and 5.2 moves at ply 30, against 1.5 and 12.9).",
]


def write_table(path: str, players: list[str], ratings: np.ndarray, errors: np.ndarray, scores: np.ndarray,
                played: np.ndarray, matches: list, settings: dict) -> None:
    order = np.argsort(-ratings)
    lines = [
        "# The ladder",
        "",
        "Written by `make ladder` (tools/ladder.py): a round robin of the named players of",
        "`quorvels_board.Player` and the trained agents shipped in `examples/agents` (`ppo`: the policy",
        "of `make train`; `alphazero`: the network of `make alphazero`; each played by its masked argmax",
        "in numpy, tools/agents.py), every pair over "
        f"{settings['games']} games of `quorvels_env.evaluation.play_match` (each colour in half),",
        f"frogs=2, horizon=200, seeds {settings['seed']} on. Elo ratings by maximum likelihood, random at 0,",
        "one virtual draw in every pair (so that a player that won or lost every game is still rated);",
        "± is 1.96 standard errors of the fit.",
        *([f"`alphazero:S` is examples/agents/alphazero.npz (examples/alphazero.py) played through",
           "`quorvels_board.Puct` with S simulations a ply, no noise, the most visited ply; its network",
           f"runs in numpy, so its pairs play {settings['searched_games']} games."]
          if any(name in SEARCHED for name in players) else []),
        "",
        f"Run: {settings['seconds']:.0f} s wall, {settings['cpu']:.0f} s CPU, {settings['threads']} threads, "
        f"on {settings['machine']} (load {settings['load']}).",
        "",
        "| rank | player | Elo | ± | score |",
        "|---:|---|---:|---:|---:|",
    ]
    for rank, i in enumerate(order, 1):
        score = scores[i].sum() / played[i].sum()
        lines.append(f"| {rank} | {players[i]} | {ratings[i]:.0f} | {1.96 * errors[i]:.0f} | {score:.3f} |")
    lines += ["", "## The matches", "", "Wins, draws and losses of the first player, and its score's share.", "",
              "| first | second | wins | draws | losses | score |", "|---|---|---:|---:|---:|---:|"]
    for a, b, result in matches:
        lines.append(f"| {a} | {b} | {result.wins} | {result.draws} | {result.losses} | {result.score:.3f} |")
    if settings.get("plot"):
        lines += ["", f"![The ratings]({os.path.relpath(settings['plot'], os.path.dirname(path))})"]
    lines += ["", *EXPLAINED]
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")


def write_plot(path: str, players: list[str], ratings: np.ndarray, errors: np.ndarray) -> bool:
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib is not installed: no plot")
        return False
    order = np.argsort(ratings)
    figure, axes = plt.subplots(figsize=(6, 3.5))
    axes.barh([players[i] for i in order], ratings[order], xerr=1.96 * errors[order], color="#4c72b0")
    axes.set_xlabel("Elo (random = 0), 95 % of the fit")
    axes.set_title("The ladder")
    figure.tight_layout()
    figure.savefig(path, dpi=110)
    return True


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--games", type=int, default=400)
    parser.add_argument("--searched-games", type=int, default=200, help="games of each pair with a searched agent")
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--out", default="docs/ladder.md")
    parser.add_argument("--plot", default="docs/images/ladder.png")
    arguments = parser.parse_args()
    start, cpu = time.perf_counter(), time.process_time()
    agents = {agent.name: agent.policy for agent in shipped_agents(AGENTS)}
    players = PLAYERS + sorted(agents) + searched_players()
    scores, played, matches = round_robin(players, arguments.games, arguments.seed, arguments.threads, agents,
                                          arguments.searched_games)
    ratings, errors = elo_ratings(scores, played, anchor=players.index("random"))
    plotted = write_plot(arguments.plot, players, ratings, errors)
    settings = {
        "games": arguments.games, "searched_games": arguments.searched_games, "seed": arguments.seed,
        "threads": arguments.threads,
        "seconds": time.perf_counter() - start, "cpu": time.process_time() - cpu,
        "machine": f"{os.cpu_count()} cores, {platform.machine()}",
        "load": ", ".join(f"{load:.1f}" for load in os.getloadavg()),
        "plot": arguments.plot if plotted else None,
    }
    write_table(arguments.out, players, ratings, errors, scores, played, matches, settings)
    for i in np.argsort(-ratings):
        print(f"{players[i]:>12} {ratings[i]:7.0f} ± {1.96 * errors[i]:.0f}")


if __name__ == "__main__":
    main()
