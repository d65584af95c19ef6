"""Who replies to the agent: the opponents a game takes, resolved to what quorvels_board.Games plays.

"random" is the C++ uniform draw among the legal actions, and "greedy",
"alphabeta:D" and "mcts:S" the C++ searches; a quorvels_board.Player plays
those from its own seeded streams; a quorvels_board.Puct made with an
evaluator (Puct(..., evaluator=net)) replies with its search's actions, the
trees in C++ and the evaluator called once per simulation wave; None is self-play
(no opponent: each step is one ply of the side to move); a callable is a
policy over numpy arrays, called once per step with every game that waits for
its reply. Names are the games' own: Games knows which it plays, and refuses
the others.
"""

from __future__ import annotations

from collections.abc import Callable
from typing import Any, Union

import numpy as np
import quorvels_board

#: An opponent policy: observations (m, 4, 8, 8) in the games' obs dtype and
#: masks (m, 513) int8 of the games where it moves, from its side, to one
#: action id per game.
Opponent = Callable[[np.ndarray, np.ndarray], Any]

class ArrayPolicy:
    """A callable opponent as Games calls it: its views made numpy arrays, its answer an array.

    Picklable and copyable whenever the policy is.
    """

    __slots__ = ("policy",)

    def __init__(self, policy: Opponent) -> None:
        self.policy = policy

    def __call__(self, obs: Any, mask: Any) -> np.ndarray:
        # The games check what comes back (m integer ids from 0 to 512) before any game moves.
        return np.asarray(self.policy(np.asarray(obs), np.asarray(mask).view(np.int8)))

    def __eq__(self, other: object) -> bool:
        return isinstance(other, ArrayPolicy) and other.policy == self.policy

    def __hash__(self) -> int:
        return hash(self.policy)

    def __getstate__(self) -> Opponent:
        return self.policy

    def __setstate__(self, policy: Opponent) -> None:
        self.policy = policy


#: What an env takes as its opponent.
OpponentLike = Union[str, quorvels_board.Player, quorvels_board.Puct, Opponent, None]


def resolve(opponent: OpponentLike) -> str | quorvels_board.Player | quorvels_board.Puct | ArrayPolicy | None:
    """What `Games(opponent=...)` takes for an env's `opponent`: a name, a Player, a Puct or None
    as it is, a policy made to take and give numpy arrays; anything else (a Puct without an
    evaluator included) is left to Games to refuse."""
    if callable(opponent):
        return ArrayPolicy(opponent)
    return opponent
