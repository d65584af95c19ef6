"""Matches between two players over many games of quorvels_board, and their results with intervals.

A player is a name of quorvels_board.Player ("random", "greedy", "alphabeta:D", "mcts:S"), an
object with a method actions(games) -> one id per game of a quorvels_board.Games for its side to
move (a quorvels_board.Player, or a search of one's own), or a policy over numpy arrays,
policy(obs, mask) -> ids: observations (m, 4, 8, 8) float32 and masks (m, 513) int8 of the m games
where it is to move, from its side.
"""

from __future__ import annotations

import math
from collections.abc import Callable
from dataclasses import dataclass
from typing import Any, Union

import numpy as np
import quorvels_board

#: A policy: observations and masks of the games where it moves to one id per game.
Policy = Callable[[np.ndarray, np.ndarray], Any]
PlayerLike = Union[str, quorvels_board.Player, Policy, Any]

# The standard normal's 97.5 % point: the two-sided 95 % interval.
_Z95 = 1.959963984540054


def wilson_interval(count: int, total: int, z: float = _Z95) -> tuple[float, float]:
    """The Wilson score interval of a proportion count / total (95 % by default)."""
    if total <= 0:
        raise ValueError(f"total must be positive, not {total}")
    if not 0 <= count <= total:
        raise ValueError(f"count must be from 0 to {total}, not {count}")
    rate = count / total
    spread = z * z / total
    centre = (rate + spread / 2) / (1 + spread)
    half = z / (1 + spread) * math.sqrt(rate * (1 - rate) / total + spread / (4 * total))
    return max(0.0, centre - half), min(1.0, centre + half)


@dataclass(frozen=True)
class MatchResult:
    """The games of a match from the first player's side: wins, draws and losses add up to games."""

    games: int
    wins: int
    draws: int
    losses: int

    @property
    def score(self) -> float:
        """Wins and half the draws, per game."""
        return (self.wins + self.draws / 2) / self.games

    @property
    def win_interval(self) -> tuple[float, float]:
        return wilson_interval(self.wins, self.games)

    @property
    def draw_interval(self) -> tuple[float, float]:
        return wilson_interval(self.draws, self.games)

    @property
    def loss_interval(self) -> tuple[float, float]:
        return wilson_interval(self.losses, self.games)


class _Chooser:
    """One side of a match: the ids a player chooses in the games of a batch where it moves."""

    def __init__(self, player: PlayerLike, seed: int, threads: int, label: str) -> None:
        if isinstance(player, str):
            player = quorvels_board.Player(player, seed=seed, threads=threads)
        self.player: Any = player
        self.label = label
        if isinstance(player, quorvels_board.Player):
            self.kind = "player"
        elif callable(getattr(player, "actions", None)):
            self.kind = "actions"
        elif callable(player):
            self.kind = "policy"
        else:
            raise TypeError(f"{label} must be a player's name, an object with actions(games) or a policy(obs, mask), "
                            f"not {type(player).__name__!r}")

    def choose(self, games: quorvels_board.Games, rows: np.ndarray) -> np.ndarray:
        if self.kind == "player":
            return np.asarray(self.player.actions(games))[rows]
        if self.kind == "actions":
            return self._legal(np.asarray(self.player.actions(games)).reshape(-1), len(games), games, rows)
        obs = np.asarray(games.observe())[rows]
        mask = np.asarray(games.legal_actions())[rows].view(np.int8)
        return self._legal(np.asarray(self.player(obs, mask)).reshape(-1), len(rows), games, rows)

    def _legal(self, ids: np.ndarray, count: int, games: quorvels_board.Games, rows: np.ndarray) -> np.ndarray:
        """The ids of the rows, checked: `ids` holds `count` of them (all games', or the rows')."""
        what = "actions(games)" if self.kind == "actions" else "the policy"
        if ids.shape != (count,) or ids.dtype.kind not in "iu":
            raise ValueError(f"{what} must return {count} integer action ids, "
                             f"not an array of shape {ids.shape} and dtype {ids.dtype}")
        if count != len(rows):
            ids = ids[rows]
        legal = np.asarray(games.legal_actions())[rows]
        in_range = (ids >= 0) & (ids < quorvels_board.ACTIONS)
        if not in_range.all() or not legal[np.arange(len(rows)), np.clip(ids, 0, 512)].all():
            bad = int(np.flatnonzero(~in_range | ~legal[np.arange(len(rows)), np.clip(ids, 0, 512)])[0])
            raise ValueError(f"{what} chose {int(ids[bad])}, not a legal id, in game {int(rows[bad])}")
        return ids


def _play_batch(games: quorvels_board.Games, choosers: dict[int, _Chooser]) -> np.ndarray:
    """Plays the games to their ends, choosers[side] choosing for that side; red's outcome of each."""
    count = len(games)
    games.reset()
    done = np.zeros(count, bool)
    outcome = np.zeros(count, np.int8)
    while not done.all():
        to_move = np.asarray(games.to_move)
        ids = np.full(count, quorvels_board.GROW, np.int64)
        for side, chooser in choosers.items():
            rows = np.flatnonzero(~done & (to_move == side))
            if len(rows):
                ids[rows] = chooser.choose(games, rows)
        _, _, _, terminated, truncated, ended, _ = games.step(ids)
        now = ~done & (np.asarray(terminated) | np.asarray(truncated))
        outcome[now] = np.asarray(ended)[now]
        done |= now
    return outcome


def play_match(a: PlayerLike, b: PlayerLike, *, games: int = 100, seed: int | None = None, threads: int = 1,
               frogs: int = 2, horizon: int = 200) -> MatchResult:
    """Plays `a` against `b` over `games` games, a red (moving first) in half of them (the first
    half, rounded up) and blue in the rest, and returns the results from a's side.

    `seed` keys the openings and the draws of the players given by name (None: fresh entropy);
    the same seed plays the same match. `threads` is the named players' threads.
    """
    if isinstance(games, bool) or not isinstance(games, int) or games < 1:
        raise ValueError(f"games must be a positive integer, not {games!r}")
    keys = [int(k) for k in np.random.SeedSequence(seed).generate_state(3, np.uint64)]
    first = _Chooser(a, keys[1], threads, "a")
    second = _Chooser(b, keys[2], threads, "b")
    as_red = (games + 1) // 2
    outcomes = []
    # Two batches, one for each colour of a: in each the side to move is the same in every game that
    # goes on, so each ply asks one player about the whole batch. The second batch's games draw as
    # those after the first's, under the same key.
    for start, count, sides in ((0, as_red, {1: first, 2: second}), (as_red, games - as_red, {1: second, 2: first})):
        if count == 0:
            continue
        batch = quorvels_board.Games(count, frogs=frogs, horizon=horizon, opponent=None, autoreset_mode="Disabled",
                                     seed=keys[0], first_game=start)
        red = _play_batch(batch, sides)
        outcomes.append(red if sides[1] is first else -red)
    scores = np.concatenate(outcomes)
    return MatchResult(games=games, wins=int((scores > 0).sum()), draws=int((scores == 0).sum()),
                       losses=int((scores < 0).sum()))


def elo_ratings(scores: np.ndarray, games: np.ndarray, *, anchor: int = 0,
                prior_draws: float = 1.0) -> tuple[np.ndarray, np.ndarray]:
    """Elo ratings by maximum likelihood, and their standard errors, from a table of matches.

    scores[i, j] is what player i scored against j (wins and half the draws), games[i, j] the
    games they played (symmetric). The model: i scores against j with probability
    1 / (1 + 10 ** ((r_j - r_i) / 400)). Player `anchor` is fixed at 0, and every pair that played
    gets `prior_draws` virtual drawn games, so that a player that won or lost every game still has a
    finite rating. The errors are those of the inverse of the likelihood's curvature, anchor at 0.
    """
    scores = np.asarray(scores, np.float64)
    games = np.asarray(games, np.float64)
    count = len(scores)
    if scores.shape != (count, count) or games.shape != (count, count):
        raise ValueError(f"scores and games must be ({count}, {count}) tables")
    played = games > 0
    total = games + prior_draws * played
    won = scores + prior_draws / 2 * played
    scale = math.log(10) / 400
    free = np.array([i for i in range(count) if i != anchor])
    strength = np.zeros(count)
    for _ in range(100):
        expected = 1 / (1 + np.exp(strength[None, :] - strength[:, None]))
        gradient = (won - total * expected).sum(axis=1)
        weight = total * expected * expected.T
        hessian = np.diag(weight.sum(axis=1)) - weight  # the negative of the log-likelihood's
        step = np.linalg.solve(hessian[np.ix_(free, free)], gradient[free])
        strength[free] += step
        if np.abs(step).max() < 1e-12:
            break
    errors = np.zeros(count)
    errors[free] = np.sqrt(np.diag(np.linalg.inv(hessian[np.ix_(free, free)])))
    return strength / scale, errors / scale
