"""The game played on the rules of quorvels_board: opening, turns, ends, outcome and reward."""

from __future__ import annotations

import dataclasses
import math
from typing import Any

import quorvels_board

RED, BLUE = 1, 2
#: The player numbers by agent name, as the PettingZoo env names its agents.
PLAYERS = {"red": RED, "blue": BLUE}
#: Action ids per position: the 512 moves and the grow.
ACTIONS: int = quorvels_board.ACTIONS
#: One observation: own frogs, other frogs, lily pads, empty cells, each 8 x 8.
PLANES: tuple[int, ...] = tuple(quorvels_board.PLANES)
#: The observation dtypes the games write.
OBS_DTYPES = ("float32", "uint8", "bool")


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
        if isinstance(self.horizon, bool) or not isinstance(self.horizon, int) or not 1 <= self.horizon < 2**32:
            raise ValueError(f"GameSpec: horizon must be a positive integer, not {self.horizon!r}")
        if not isinstance(self.shaping, (int, float)) or isinstance(self.shaping, bool) or not math.isfinite(self.shaping):
            raise ValueError(f"GameSpec: shaping must be a finite number, not {self.shaping!r}")
        openings = tuple(self.openings)
        for k, opening in enumerate(openings):
            cells = bytes(opening)
            if len(cells) != 64 or max(cells) > 3:
                raise ValueError(f"GameSpec: opening {k} must be 64 cell bytes from 0 to 3")
        object.__setattr__(self, "openings", tuple(bytes(o) for o in openings))

    def setup(self) -> dict[str, Any]:
        """The keyword arguments of `quorvels_board.Games` that make this game."""
        return {
            "frogs": self.frogs,
            "openings": b"".join(self.openings) if self.openings else None,
            "first_player": self.first_player,
            "horizon": self.horizon,
            "shaping": float(self.shaping),
        }
