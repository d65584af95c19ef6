"""The game played on the rules of quorvels_board: opening, turns, ends, outcome and reward."""

from __future__ import annotations

import dataclasses

import numpy as np

RED, BLUE = 1, 2
#: The player numbers by agent name, as the PettingZoo env names its agents.
PLAYERS = {"red": RED, "blue": BLUE}


@dataclasses.dataclass(frozen=True)
class GameSpec:
    """How a game starts, who moves, when it ends and what it scores.

    The rules of a ply are the module's (a move or a grow); this adds what the
    rules leave open. Every default was chosen by measuring random against
    random play (docs/env.md has the figures).

    frogs: frogs of each colour on distinct random cells at the start, 1 to 32.
    openings: fixed starting positions, each 64 cell bytes (codes 0 to 3); when
        given, every game starts from one of them drawn uniformly, and `frogs`
        is not used.
    first_player: who moves first, 1 (red) or 2 (blue).
    horizon: plies (single moves or grows) after which a game that has not
        ended is truncated.
    shaping: weight of the shaping reward, the change in (own frogs - other
        frogs) / 64 over the agent's turn; 0 gives the outcome alone.

    A game is terminated when the side to move has no frog left, or when
    neither side has an action that changes a cell. Its outcome is +1 for the
    side with more frogs, -1 for the other, 0 for equal counts; a truncated
    game scores nothing (the outcome is still in the infos).
    """

    frogs: int = 2
    openings: tuple[bytes, ...] = ()
    first_player: int = RED
    horizon: int = 200
    shaping: float = 0.0

    def __post_init__(self) -> None:
        if isinstance(self.frogs, bool) or not isinstance(self.frogs, int) or not 1 <= self.frogs <= 32:
            raise ValueError(f"GameSpec: frogs must be an integer from 1 to 32, not {self.frogs!r}")
        if self.first_player not in (RED, BLUE) or isinstance(self.first_player, bool):
            raise ValueError(f"GameSpec: first_player must be 1 or 2, not {self.first_player!r}")
        if isinstance(self.horizon, bool) or not isinstance(self.horizon, int) or self.horizon < 1:
            raise ValueError(f"GameSpec: horizon must be a positive integer, not {self.horizon!r}")
        if not isinstance(self.shaping, (int, float)) or isinstance(self.shaping, bool) or not np.isfinite(self.shaping):
            raise ValueError(f"GameSpec: shaping must be a finite number, not {self.shaping!r}")
        openings = tuple(self.openings)
        for k, opening in enumerate(openings):
            cells = bytes(opening)
            if len(cells) != 64 or max(cells) > 3:
                raise ValueError(f"GameSpec: opening {k} must be 64 cell bytes from 0 to 3")
        object.__setattr__(self, "openings", tuple(bytes(o) for o in openings))

    def opening_cells(self, rng: np.random.Generator, count: int) -> np.ndarray:
        """`count` starting positions as a (count, 64) uint8 array, drawn with `rng`."""
        if self.openings:
            table = np.frombuffer(b"".join(self.openings), dtype=np.uint8).reshape(-1, 64)
            return table[rng.integers(len(table), size=count)]
        cells = np.full((count, 64), 3, dtype=np.uint8)
        places = _distinct_cells(rng, count, 2 * self.frogs)
        rows = np.arange(count)[:, None]
        cells[rows, places[:, : self.frogs]] = 0
        cells[rows, places[:, self.frogs :]] = 1
        return cells


def _distinct_cells(rng: np.random.Generator, count: int, size: int) -> np.ndarray:
    """`count` rows of `size` distinct cells, each row uniform over the ordered choices."""
    if size > 16:
        return np.argsort(rng.random((count, 64)), axis=1)[:, :size]
    # Few cells: draw with replacement and draw again the rows that repeat one,
    # far cheaper than sorting 64 keys per row.
    places = rng.integers(0, 64, size=(count, size))
    while True:
        ordered = np.sort(places, axis=1)
        repeats = np.flatnonzero((ordered[:, 1:] == ordered[:, :-1]).any(axis=1))
        if repeats.size == 0:
            return places
        places[repeats] = rng.integers(0, 64, size=(repeats.size, size))
