"""Games played by a fixed rule for the tests of the players that choose in a Games (Player, Puct),
their positions in the form of search_model.py, games replayed against such a player, an episode's
frames and one call made on two threads at once."""

from __future__ import annotations

import copy
import threading
from collections.abc import Callable
from typing import Any

import numpy as np

from quorvels_board import GROW, Games
from search_model import Position


def played_games(count: int, plies: int, seed: int = 5, first_game: int = 0, horizon: int = 200,
                 frogs: int = 2) -> Games:
    """Self-play games after `plies` plies each, each ply a function of the position alone (so that
    games made apart with first_game play as one batch); some may have ended."""
    games = Games(count, opponent=None, autoreset_mode="Disabled", seed=seed, first_game=first_game,
                  horizon=horizon, frogs=frogs)
    games.reset()
    weights = np.arange(1, 65)
    for _ in range(plies):
        cells = np.asarray(games.cells).reshape(count, 64).astype(np.int64)
        ids = []
        for row, board in zip(np.asarray(games.legal_actions()), cells):
            legal = np.flatnonzero(row)
            ids.append(legal[int(board @ weights) % len(legal)] if len(legal) else GROW)
        games.step(np.array(ids))
    return games


def positions(games: Games) -> list[Position]:
    cells = np.asarray(games.cells).reshape(len(games), 64)
    return [Position(bytes(cells[i]), int(side), int(ply))
            for i, (side, ply) in enumerate(zip(games.to_move, games.plies))]


def replayed(opponent: Any, agent_player: int, steps: int, n: int = 48, seed: int = 3, **setup):
    """The cells after each step of Games(opponent=...), and of self-play games in which the agent
    plays the same ids and a copy of `opponent` (a Player or a Puct) replies through its actions(),
    for the same agent's plies; and that copy."""
    twin = copy.copy(opponent)
    games = Games(n, opponent=opponent, agent_player=agent_player, autoreset_mode="Disabled", seed=seed, **setup)
    mirror = Games(n, opponent=None, autoreset_mode="Disabled", seed=seed, **setup)
    _, mask = games.reset()
    mirror.reset()
    if agent_player == 2:  # the reset's reply
        mirror.step(twin.actions(mirror))
    pairs = []
    for _ in range(steps):
        ids = np.asarray(mask).argmax(axis=1)
        _, mask, *_ = games.step(ids)
        mirror.step(ids)
        mirror.step(twin.actions(mirror))
        pairs.append((np.asarray(games.cells).copy(), np.asarray(mirror.cells).copy()))
    return pairs, twin


def episode_frames(games: Games, steps: int, seed: int | None = None) -> list[np.ndarray]:
    """The cells after a reset of `games` (with `seed`) and after each of `steps` steps, the agent
    playing the first legal id."""
    _, mask = games.reset(seed=seed)
    frames = [np.asarray(games.cells).copy()]
    for _ in range(steps):
        _, mask, *_ = games.step(np.asarray(mask).argmax(axis=1))
        frames.append(np.asarray(games.cells).copy())
    return frames


def on_two_threads(call: Callable[[], Any]) -> list[Any]:
    """What `call` returned on each of two threads started together, or the text of the
    RuntimeError it raised there."""
    outcomes: list[Any] = []

    def run() -> None:
        try:
            outcomes.append(call())
        except RuntimeError as error:
            outcomes.append(str(error))

    threads = [threading.Thread(target=run) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return outcomes
