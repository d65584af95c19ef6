"""What the players of a pair do over their games: frogs, moves and grows of each side at some plies,
and the head-to-head result, for the pairs whose result the ladder's page explains.

    python tools/ladder_profile.py --games 1000 --threads 4
"""

from __future__ import annotations

import argparse

import numpy as np
import quorvels_board

from quorvels_env.evaluation import play_match

PAIRS = [("alphabeta:1", "alphabeta:2"), ("alphabeta:1", "alphabeta:3"), ("alphabeta:2", "alphabeta:3"),
         ("alphabeta:3", "alphabeta:4"), ("mcts:200", "mcts:800"), ("mcts:200", "mcts:3200")]
MARKS = (10, 20, 30, 40)


def profile(red: str, blue: str, games: int, seed: int, threads: int) -> list[str]:
    """red and blue in self-play games to ply 40: each side's mean frogs, legal moves and grows so far."""
    batch = quorvels_board.Games(games, opponent=None, autoreset_mode="Disabled", seed=seed)
    batch.reset()
    players = {1: quorvels_board.Player(red, seed=seed + 1, threads=threads),
               2: quorvels_board.Player(blue, seed=seed + 2, threads=threads)}
    grows = {1: 0, 2: 0}
    ongoing = np.ones(games, bool)
    rows = []
    for ply in range(max(MARKS) + 1):
        if ply in MARKS:
            cells = np.asarray(batch.cells).reshape(games, 64)
            moves = [np.asarray(batch.legal_actions(side))[:, :512].sum(axis=1).mean() for side in (1, 2)]
            rows.append(f"  ply {ply}: frogs {(cells == 0).sum(1).mean():5.1f} / {(cells == 1).sum(1).mean():5.1f}, "
                        f"moves {moves[0]:5.1f} / {moves[1]:5.1f}, grows per game so far "
                        f"{grows[1] / games:4.1f} / {grows[2] / games:4.1f}")
        side = int(np.asarray(batch.to_move)[0])  # the same in every game that goes on
        ids = np.asarray(players[side].actions(batch)).astype(np.int64)
        grows[side] += int((ids[ongoing] == quorvels_board.GROW).sum())
        _, _, _, terminated, truncated, _, _ = batch.step(ids)
        ongoing &= ~(np.asarray(terminated) | np.asarray(truncated))
    return rows


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--games", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=21)
    parser.add_argument("--threads", type=int, default=4)
    arguments = parser.parse_args()
    for a, b in PAIRS:
        result = play_match(a, b, games=arguments.games, seed=arguments.seed, threads=arguments.threads)
        low, high = result.win_interval
        print(f"{a} - {b}: {result.wins}-{result.draws}-{result.losses} (wins-draws-losses of {a}, "
              f"score {result.score:.3f}, wins 95 % {low:.3f}-{high:.3f})", flush=True)
        for red, blue in ((a, b), (b, a)):
            print(f" {red} red, {blue} blue (means over {arguments.games} games; red / blue):")
            print("\n".join(profile(red, blue, arguments.games, arguments.seed, arguments.threads)), flush=True)


if __name__ == "__main__":
    main()
