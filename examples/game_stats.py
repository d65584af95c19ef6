"""Random against random: how games of a GameSpec end, and how long they last.

    python examples/game_stats.py [--games 16384] [--frogs 2] [--horizon 200]

Both sides draw uniformly from their legal actions (the module's sampler) in
self-play; the figures are from red's side and count every game that ended
within the run.
"""

from __future__ import annotations

import argparse

import numpy as np

from quorvels_env import BatchGame, GameSpec


def measure(game_spec: GameSpec, games: int, steps: int, seed: int) -> dict[str, float]:
    game = BatchGame(games, game_spec, opponent=None, seed=seed)
    game.reset(seed=seed)
    outcomes: list[np.ndarray] = []
    truncated: list[np.ndarray] = []
    lengths: list[np.ndarray] = []
    for _ in range(steps):
        actions = np.asarray(game.boards.sample_actions(game.to_move), dtype=np.int64)
        plies_before = game.plies + 1
        game.step(actions)
        ended = game.terminated | game.truncated
        if ended.any():
            outcomes.append(game.outcome[ended].copy())
            truncated.append(game.truncated[ended].copy())
            lengths.append(plies_before[ended])
    outcome = np.concatenate(outcomes)
    length = np.concatenate(lengths)
    cut = np.concatenate(truncated)
    done = outcome[~cut]
    return {
        "games": float(outcome.size),
        "red wins": float((done > 0).mean()),
        "blue wins": float((done < 0).mean()),
        "draws": float((done == 0).mean()),
        "truncated": float(cut.mean()),
        "mean length": float(length.mean()),
        "median length": float(np.median(length)),
        "90th percentile": float(np.percentile(length, 90)),
    }


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--games", type=int, default=16384)
    parser.add_argument("--frogs", type=int, nargs="+", default=[GameSpec().frogs])
    parser.add_argument("--horizon", type=int, default=GameSpec().horizon)
    parser.add_argument("--first-player", type=int, default=GameSpec().first_player)
    parser.add_argument("--steps", type=int, default=0, help="plies to run (default: 3 horizons)")
    parser.add_argument("--seed", type=int, default=2026)
    args = parser.parse_args()
    for frogs in args.frogs:
        game_spec = GameSpec(frogs=frogs, horizon=args.horizon, first_player=args.first_player)
        stats = measure(game_spec, args.games, args.steps or 3 * args.horizon, args.seed)
        print(f"frogs={frogs} horizon={args.horizon} first_player={args.first_player}: "
              + ", ".join(f"{k} {v:.3f}" if v < 1 else f"{k} {v:.0f}" for k, v in stats.items()))


if __name__ == "__main__":
    main()
