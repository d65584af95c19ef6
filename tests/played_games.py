"""Games played by a fixed rule for the tests of the players that choose in a Games (Player, Puct),
and their positions in the form of search_model.py."""

from __future__ import annotations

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
