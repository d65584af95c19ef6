"""Many games at once: the game state over quorvels_board.Games, one C++ call a step."""

from __future__ import annotations

import copy as copying
from typing import Any

import numpy as np

import quorvels_board

from .game import ACTIONS, BLUE, OBS_DTYPES, PLANES, RED, GameSpec
from .opponents import Opponent, resolve

NEXT_STEP, SAME_STEP, DISABLED = "NextStep", "SameStep", "Disabled"
AUTORESET_MODES = (NEXT_STEP, SAME_STEP, DISABLED)


def reset_where(mask: Any, n: int) -> np.ndarray | None:
    """A reset mask as Games takes it: None, n booleans, or indices of games from 0 to n - 1."""
    if mask is None:
        return None
    where = np.asarray(mask)
    if where.dtype == np.bool_:
        if where.shape != (n,):
            raise ValueError(f"a boolean reset mask must have shape ({n},), not {where.shape}")
        return where
    if where.ndim != 1 or (where.size and where.dtype.kind not in "iu"):
        raise ValueError(f"a reset mask must be {n} booleans or a 1-D array of game indices, not {mask!r}")
    if where.size and (int(where.min()) < 0 or int(where.max()) >= n):
        bad = int(where[(where < 0) | (where >= n)][0])
        raise ValueError(f"reset mask indices must be games from 0 to {n - 1}, not {bad}")
    return where.astype(np.intp, copy=False)


class BatchGame:
    """`num_games` games stepped together, one call into the C++ game a step.

    With an opponent ("random" or a callable) the agent plays `agent_player`
    in every game and one step is the agent's ply followed by the opponent's
    reply; observations, masks and rewards are the agent's. With
    `opponent=None` (self-play) one step is one ply by the side to move in
    each game: the observation and mask are the side to move's, and the
    reward is the outcome from the view of the player who just moved.

    Observations are (num_games, 4, 8, 8) planes from the viewer's side (own
    frogs, other frogs, lily pads, empty cells) in `obs_dtype` ("float32",
    "uint8" or "bool"), masks (num_games, 513) int8 (1 for a legal action;
    the grow, 512, is always legal). The arrays returned are this object's
    buffers, rewritten by the next call, unless `obs_out`/`mask_out` name
    others; with `masks=False` no mask is made (None in its place). A call
    that fails changes no game.
    """

    def __init__(
        self,
        num_games: int,
        game_spec: GameSpec | None = None,
        *,
        opponent: str | quorvels_board.Player | quorvels_board.Puct | Opponent | None = "random",
        agent_player: int = RED,
        autoreset_mode: str = NEXT_STEP,
        obs_dtype: str = "float32",
        masks: bool = True,
        seed: int | None = None,
        first_game: int = 0,
    ) -> None:
        if isinstance(num_games, bool) or not isinstance(num_games, (int, np.integer)) or num_games < 1:
            raise ValueError(f"num_games must be a positive integer, not {num_games!r}")
        game_spec = GameSpec() if game_spec is None else game_spec
        if not isinstance(game_spec, GameSpec):
            raise TypeError(f"game_spec must be a GameSpec, not {type(game_spec).__name__}")
        played = resolve(opponent)
        if agent_player not in (RED, BLUE) or isinstance(agent_player, bool):
            raise ValueError(f"agent_player must be 1 or 2, not {agent_player!r}")
        autoreset_mode = getattr(autoreset_mode, "value", autoreset_mode)
        if autoreset_mode not in AUTORESET_MODES:
            raise ValueError(f"autoreset_mode must be one of {', '.join(AUTORESET_MODES)}, not {autoreset_mode!r}")
        if obs_dtype not in OBS_DTYPES:
            raise ValueError(f"obs_dtype must be one of {', '.join(OBS_DTYPES)}, not {obs_dtype!r}")
        if seed is not None and (isinstance(seed, bool) or not isinstance(seed, (int, np.integer)) or seed < 0):
            raise ValueError(f"seed must be a non-negative integer or None, not {seed!r}")
        n = int(num_games)
        self.num_games = n
        self.game_spec = game_spec
        self.opponent = opponent
        self.agent_player = agent_player
        self.autoreset_mode = autoreset_mode
        self.obs_dtype = obs_dtype
        self.masks = bool(masks)
        #: The C++ games: what every call below runs.
        self.games = quorvels_board.Games(
            n, **game_spec.setup(), opponent=played, agent_player=agent_player, autoreset_mode=autoreset_mode,
            obs_dtype=obs_dtype, masks=self.masks, seed=None if seed is None else int(seed), first_game=first_game,
        )
        self.games.boards.reseed(sampler_key(self.games.seed))
        n = self.num_games
        self.obs = np.zeros((n, *PLANES), dtype=self.obs_dtype)
        #: None when the games make no masks (`masks=False`).
        self.mask = np.zeros((n, ACTIONS), dtype=np.int8) if self.masks else None
        self.rewards = np.zeros(n, dtype=np.float64)
        self.terminated = np.zeros(n, dtype=bool)
        self.truncated = np.zeros(n, dtype=bool)
        #: +1, -1 or 0 from the agent's side (self-play: red's) where a game ended this step.
        self.outcome = np.zeros(n, dtype=np.int8)
        #: SameStep: the last observation of the games that ended this step (the other rows: stale).
        self.final_obs = np.zeros((n, *PLANES), dtype=self.obs_dtype) if self.autoreset_mode == SAME_STEP else None
        self._views()

    def _views(self) -> None:
        """What refers to the games or the buffers: made again for a copy's own."""
        self.boards = self.games.boards
        self.cells = np.asarray(self.games.cells).reshape(self.num_games, 64)
        self._outs = {
            "mask": _bools(self.mask), "rewards": self.rewards, "terminated": self.terminated,
            "truncated": self.truncated, "outcome": self.outcome, "final_obs": self.final_obs,
        }

    # -- what a caller reads --------------------------------------------------------

    @property
    def to_move(self) -> np.ndarray:
        """Whose ply it is in each game, (num_games,) int8 (a copy)."""
        return np.asarray(self.games.to_move)

    @property
    def plies(self) -> np.ndarray:
        """Plies played in each game since its opening, (num_games,) uint32 (a copy)."""
        return np.asarray(self.games.plies)

    def observe(self, player: int = 0, out: np.ndarray | None = None) -> np.ndarray:
        """The planes of `player` (1 or 2; 0: the agent, or in self-play the side to move) in every game."""
        return np.asarray(self.games.observe(player, out=out))

    def legal_actions(self, player: int = 0, out: np.ndarray | None = None) -> np.ndarray:
        """The (num_games, 513) int8 masks of `player` (as `observe` takes it); `out` int8 or bool."""
        if out is None:
            return np.asarray(self.games.legal_actions(player)).view(np.int8)
        self.games.legal_actions(player, out=out.view(np.bool_))
        return out

    # -- the Gymnasium-shaped interface ----------------------------------------------

    def reset(
        self,
        seed: int | None = None,
        mask: Any = None,
        *,
        obs_out: np.ndarray | None = None,
        mask_out: np.ndarray | None = None,
    ) -> tuple[np.ndarray, np.ndarray]:
        """New games everywhere, or where `mask` is true (or at the game indices it lists;
        the first reset starts every game); returns (observations, action masks).

        A seed makes every later opening and random reply a function of it.
        """
        if seed is not None:
            if isinstance(seed, bool) or not isinstance(seed, (int, np.integer)) or seed < 0:
                raise ValueError(f"seed must be a non-negative integer or None, not {seed!r}")
            seed = int(seed)
        where = reset_where(mask, self.num_games)
        obs = self.obs if obs_out is None else obs_out
        masks = self.mask if mask_out is None else mask_out
        self.games.reset(seed, where, obs=obs, mask=_bools(masks))
        if seed is not None:
            self.boards.reseed(sampler_key(seed))
        return obs, masks

    def step(
        self, actions: Any, *, obs_out: np.ndarray | None = None, mask_out: np.ndarray | None = None
    ) -> tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray, np.ndarray]:
        """One step of every game; returns (observations, rewards, terminated, truncated, masks).

        `terminated`, `truncated`, `outcome` and (SameStep) `final_obs` are also this object's attributes."""
        obs = self.obs if obs_out is None else obs_out
        if mask_out is None:
            self.games.step(action_ids(actions), obs=obs, **self._outs)
            return obs, self.rewards, self.terminated, self.truncated, self.mask
        self.games.step(action_ids(actions), obs=obs, **{**self._outs, "mask": _bools(mask_out)})
        return obs, self.rewards, self.terminated, self.truncated, mask_out

    def step_fresh(self, actions: Any) -> tuple[np.ndarray, ...]:
        """`step` into new arrays, each written once by the games: (observations, rewards,
        terminated, truncated, masks, outcome, final observations); no buffer of this object
        changes, and the masks (int8) and final observations are None when not made."""
        n = self.num_games
        # numpy's arrays given as outs: cheaper than wrapping the games' own new buffers.
        obs = np.empty((n, *PLANES), dtype=self.obs_dtype)
        mask = np.empty((n, ACTIONS), dtype=np.int8) if self.masks else None
        final_obs = np.empty((n, *PLANES), dtype=self.obs_dtype) if self.final_obs is not None else None
        rewards, outcome = np.empty(n), np.empty(n, dtype=np.int8)
        terminated, truncated = np.empty(n, dtype=bool), np.empty(n, dtype=bool)
        self.games.step(action_ids(actions), obs=obs, mask=_bools(mask), rewards=rewards, terminated=terminated,
                        truncated=truncated, outcome=outcome, final_obs=final_obs)
        return obs, rewards, terminated, truncated, mask, outcome, final_obs

    def advance(self, actions: Any) -> np.ndarray:
        """`step` into this object's buffers, returning the rewards."""
        return self.step(actions)[1]

    def play(self, action: int) -> tuple[float, bool, bool, int]:
        """One step of a single game (num_games 1) on Python scalars: (reward, terminated,
        truncated, outcome); observe with `observe` and `legal_actions`."""
        return self.games.play(action)

    def sample_actions(self, out: np.ndarray | None = None) -> np.ndarray:
        """One legal action id per game, for the observations just returned: the
        agent's side, or in self-play the side to move.

        Drawn uniformly among the true entries of the mask (the grow included)
        by the module's `Boards.sample_actions` on the games' boards, whose
        generator `reset(seed=...)` seeds: each call advances it by one, and a
        seeded run that makes the same calls draws the same ids. Returns
        (num_games,) int16 ids, or fills `out` (int16, num_games) and returns it.
        """
        if not self.games.started:
            raise RuntimeError("reset() must be called before sample_actions()")
        viewer = self.games.to_move if self.opponent is None else self.agent_player
        return np.asarray(self.boards.sample_actions(viewer, out=out))

    def render(self, i: int = 0) -> str:
        """Game `i` as text: the board, whose ply it is and the ply count."""
        colour = "red" if int(self.games.to_move[i]) == RED else "blue"
        counts = np.bincount(self.cells[i], minlength=4)
        return (
            f"{self.boards.render(i)}\n"
            f"ply {int(self.games.plies[i])}, {colour} to move, red {int(counts[0])} blue {int(counts[1])}"
        )

    # -- copies and pickles: whole games (a callable opponent copied too) and buffers, the views made again

    def __copy__(self) -> BatchGame:
        # Sharing a callable opponent (its generator, say) would make the copy play another game.
        return copying.deepcopy(self)

    def __deepcopy__(self, memo: dict[int, Any]) -> BatchGame:
        made = object.__new__(type(self))
        memo[id(self)] = made
        # The games first: a callable opponent they hold is then this copy's `opponent` too.
        games = copying.deepcopy(self.games, memo)
        state = copying.deepcopy(self.__getstate__(), memo)
        state["games"] = games
        made.__setstate__(state)
        return made

    def __getstate__(self) -> dict[str, Any]:
        return {name: value for name, value in self.__dict__.items() if name not in _VIEWS}

    def __setstate__(self, state: dict[str, Any]) -> None:
        self.__dict__.update(state)
        self._views()


# What a copy makes again over its own games and buffers.
_VIEWS = frozenset({"boards", "cells", "_outs"})


def sampler_key(seed: int) -> int:
    """The key of the legal draw's generator for the games' key `seed`: another Philox key,
    so that the draw and the games' own streams never share a block."""
    return (seed ^ 0x6A09E667F3BCC908) % 2**64


def action_ids(actions: Any) -> Any:
    """Actions as Games reads them: a buffer (or an int for every game) as it is, a sequence as an array."""
    if isinstance(actions, (list, tuple)):
        return np.asarray(actions)
    return actions


def _bools(mask: np.ndarray | None) -> np.ndarray | None:
    """An int8 mask as the bool buffer Games writes."""
    return None if mask is None else mask.view(np.bool_)
