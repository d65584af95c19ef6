"""Many games at once on one Boards: the batched game logic, numpy only."""

from __future__ import annotations

from collections.abc import Callable
from typing import Any

import numpy as np

import quorvels_board

from .game import BLUE, RED, GameSpec

ACTIONS = 513
NEXT_STEP, SAME_STEP, DISABLED = "NextStep", "SameStep", "Disabled"
AUTORESET_MODES = (NEXT_STEP, SAME_STEP, DISABLED)
#: An opponent policy: observations (m, 4, 8, 8) float32 and masks (m, 513)
#: int8 of the games where it moves, to one action id per game.
Opponent = Callable[[np.ndarray, np.ndarray], Any]
_REDRAWS = 100


class BatchGame:
    """`num_games` games on one Boards, stepped together by a few module calls.

    With an opponent ("random" or a callable) the agent plays `agent_player`
    in every game and one step is the agent's ply followed by the opponent's
    reply; observations, masks and rewards are the agent's. With
    `opponent=None` (self-play) one step is one ply by the side to move in
    each game: the observation and mask are the side to move's, and the
    reward is the outcome from the view of the player who just moved.

    Observations are (num_games, 4, 8, 8) float32 planes from the viewer's
    side (own frogs, other frogs, lily pads, empty cells), masks
    (num_games, 513) int8 (1 for a legal action; the grow, 512, is always
    legal). The arrays returned are this object's buffers, rewritten by the
    next call, unless `obs_out`/`mask_out` name others.
    """

    def __init__(
        self,
        num_games: int,
        game_spec: GameSpec | None = None,
        *,
        opponent: str | Opponent | None = "random",
        agent_player: int = RED,
        autoreset_mode: str = NEXT_STEP,
        seed: int | None = None,
    ) -> None:
        if isinstance(num_games, bool) or not isinstance(num_games, (int, np.integer)) or num_games < 1:
            raise ValueError(f"num_games must be a positive integer, not {num_games!r}")
        game_spec = GameSpec() if game_spec is None else game_spec
        if not isinstance(game_spec, GameSpec):
            raise TypeError(f"game_spec must be a GameSpec, not {type(game_spec).__name__}")
        if not (opponent is None or opponent == "random" or callable(opponent)):
            raise ValueError(f"opponent must be 'random', a callable or None, not {opponent!r}")
        if agent_player not in (RED, BLUE) or isinstance(agent_player, bool):
            raise ValueError(f"agent_player must be 1 or 2, not {agent_player!r}")
        autoreset_mode = getattr(autoreset_mode, "value", autoreset_mode)
        if autoreset_mode not in AUTORESET_MODES:
            raise ValueError(f"autoreset_mode must be one of {', '.join(AUTORESET_MODES)}, not {autoreset_mode!r}")
        n = int(num_games)
        self.num_games = n
        self.game_spec = game_spec
        self.opponent = opponent
        self.agent_player = agent_player
        self.autoreset_mode = autoreset_mode
        self.boards = quorvels_board.Boards(n, seed=0)
        self.cells = np.asarray(self.boards).reshape(n, 64)
        self.rng = np.random.default_rng(seed)
        self.boards.reseed(int(self.rng.integers(2**63)))
        self.to_move = np.full(n, game_spec.first_player, dtype=np.int8)
        self.plies = np.zeros(n, dtype=np.int32)
        self.obs = np.zeros((n, 4, 8, 8), dtype=np.float32)
        self.mask = np.zeros((n, ACTIONS), dtype=np.int8)
        self.rewards = np.zeros(n, dtype=np.float64)
        self.terminated = np.zeros(n, dtype=bool)
        self.truncated = np.zeros(n, dtype=bool)
        #: +1, -1 or 0 from the agent's side (self-play: red's) where a game ended this step.
        self.outcome = np.zeros(n, dtype=np.int8)
        self.counts = np.zeros((n, 4), dtype=np.int32)
        self._autoreset = np.zeros(n, dtype=bool)
        self._finished = np.zeros(n, dtype=bool)
        self._status = np.zeros(n, dtype=np.int8)
        self._ids = np.zeros(n, dtype=np.int16)
        self._red_moves = np.zeros(n, dtype=bool)
        self._blue_moves = np.zeros(n, dtype=bool)
        self._ended = np.zeros(n, dtype=bool)
        self._started = False

    # -- the view of the agent (or the side to move) --------------------------------

    def _viewer(self) -> int | np.ndarray:
        return self.to_move if self.opponent is None else self.agent_player

    def _observe(self, obs_out: np.ndarray | None, mask_out: np.ndarray | None) -> tuple[np.ndarray, np.ndarray]:
        viewer = self._viewer()
        obs = self.obs if obs_out is None else obs_out
        mask = self.mask if mask_out is None else mask_out
        self.boards.observe(viewer, out=obs)
        self.boards.legal_actions(viewer, out=mask)
        return obs, mask

    # -- ends ---------------------------------------------------------------------

    def _ends(self, side: int | np.ndarray, where: np.ndarray) -> np.ndarray:
        """Where `where`: the games that are over with `side` to move (counts refreshed)."""
        self.boards.counts(out=self.counts)
        self.boards.can_change(RED, out=self._red_moves)
        self.boards.can_change(BLUE, out=self._blue_moves)
        if isinstance(side, int):
            no_frog = self.counts[:, side - 1] == 0
        else:
            no_frog = np.where(side == RED, self.counts[:, 0], self.counts[:, 1]) == 0
        ended = self._ended
        np.logical_or(self._red_moves, self._blue_moves, out=ended)
        np.logical_not(ended, out=ended)
        ended |= no_frog
        ended &= where
        return ended

    def _reply(self, where: np.ndarray) -> None:
        """The opponent's ply in the games of `where`."""
        other = 3 - self.agent_player
        if self.opponent == "random":
            self.boards.random_step(other, where=where, out=self._ids)
            return
        assert callable(self.opponent)
        index = np.flatnonzero(where)
        if index.size == 0:
            return
        obs = np.asarray(self.boards.observe(other), dtype=np.float32)[index]
        mask = np.asarray(self.boards.legal_actions(other)).view(np.int8)[index]
        chosen = np.asarray(self.opponent(obs, mask))
        if chosen.shape != (index.size,) or not np.issubdtype(chosen.dtype, np.integer):
            raise ValueError(f"the opponent must return {index.size} integer action ids, not {chosen.shape} {chosen.dtype}")
        actions = np.full(self.num_games, quorvels_board.GROW, dtype=np.int64)
        actions[index] = chosen
        self._check_actions(actions, "the opponent's actions")
        self.boards.step_actions(other, actions, where=where, out=self._status)

    @staticmethod
    def _check_actions(actions: np.ndarray, what: str) -> None:
        if actions.size and (int(actions.min()) < 0 or int(actions.max()) >= ACTIONS):
            bad = np.flatnonzero((actions < 0) | (actions >= ACTIONS))[0]
            raise ValueError(f"{what} must be ids from 0 to {ACTIONS - 1}, not {int(actions[bad])} at index {bad}")

    # -- openings -----------------------------------------------------------------

    def _fresh(self, where: np.ndarray) -> None:
        """New games in `where`, the opponent's first ply made when it moves first."""
        first = self.game_spec.first_player
        replies = self.opponent is not None and first != self.agent_player
        # A random opening always has a move or a grow that changes a cell; a
        # fixed one, or the opponent's first ply, may leave a game over at once.
        check = bool(self.game_spec.openings) or replies
        pending = where.copy()
        for _ in range(_REDRAWS):
            index = np.flatnonzero(pending)
            if index.size == 0:
                return
            cells = self.game_spec.opening_cells(self.rng, index.size)
            self.cells[index] = cells
            self.plies[index] = 0
            self.to_move[index] = first
            if replies:
                self._reply(pending)
                self.plies[index] = 1
                self.to_move[index] = self.agent_player
            if not check:
                self.counts[index] = np.stack([(cells == code).sum(axis=1) for code in range(4)], axis=1)
                return
            # A start that is already over is drawn again.
            pending = self._ends(int(self.to_move[index[0]]), pending).copy()
        raise ValueError(f"no opening that does not end at once was drawn in {_REDRAWS} tries")

    # -- the Gymnasium-shaped interface ----------------------------------------------

    def reset(
        self,
        seed: int | None = None,
        mask: np.ndarray | None = None,
        *,
        obs_out: np.ndarray | None = None,
        mask_out: np.ndarray | None = None,
    ) -> tuple[np.ndarray, np.ndarray]:
        """New games everywhere, or where `mask` is true; returns (observations, action masks).

        A seed makes every later opening and random reply a function of it.
        """
        if seed is not None:
            if isinstance(seed, bool) or not isinstance(seed, (int, np.integer)) or seed < 0:
                raise ValueError(f"seed must be a non-negative integer or None, not {seed!r}")
            self.rng = np.random.default_rng(int(seed))
            self.boards.reseed(int(self.rng.integers(2**63)))
        if mask is None or not self._started:
            where = np.ones(self.num_games, dtype=bool)
        else:
            where = np.asarray(mask, dtype=bool)
            if where.shape != (self.num_games,):
                raise ValueError(f"reset mask must have shape ({self.num_games},), not {where.shape}")
        self._fresh(where)
        self._autoreset[where] = False
        self._finished[where] = False
        self._started = True
        return self._observe(obs_out, mask_out)

    def step(
        self, actions: Any, *, obs_out: np.ndarray | None = None, mask_out: np.ndarray | None = None
    ) -> tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray, np.ndarray]:
        """One step of every game; returns (observations, rewards, terminated, truncated, masks)."""
        rewards = self.advance(actions)
        obs, mask = self._observe(obs_out, mask_out)
        return obs, rewards, self.terminated, self.truncated, mask

    def advance(self, actions: Any) -> np.ndarray:
        """`step` without the observations and masks: the rewards (terminated, truncated: the attributes)."""
        if not self._started:
            raise RuntimeError("reset() must be called before step()")
        acts = np.asarray(actions)
        if acts.shape != (self.num_games,) or not np.issubdtype(acts.dtype, np.integer):
            raise ValueError(
                f"actions must be {self.num_games} integer action ids, not shape {acts.shape} of {acts.dtype}"
            )
        self._check_actions(acts, "actions")
        game_spec = self.game_spec
        if self.autoreset_mode == NEXT_STEP:
            resetting = self._autoreset.copy()
            playing = ~resetting
        elif self.autoreset_mode == DISABLED:
            resetting = None
            playing = ~self._finished
        else:
            resetting = None
            playing = np.ones(self.num_games, dtype=bool)

        if game_spec.shaping:
            before = self.counts[:, 0] - self.counts[:, 1]
        if self.opponent is None:
            mover = self.to_move.copy()
            self.boards.step_actions(mover, acts, where=playing, out=self._status)
            self.plies += playing
            np.copyto(self.to_move, 3 - mover, where=playing)
            terminated = self._ends(self.to_move, playing).copy()
        else:
            me = self.agent_player
            self.boards.step_actions(me, acts, where=playing, out=self._status)
            self.plies += playing
            terminated = self._ends(3 - me, playing).copy()
            replying = playing & ~terminated & (self.plies < game_spec.horizon)
            self._reply(replying)
            self.plies += replying
            np.copyto(self.to_move, 3 - me, where=playing)
            np.copyto(self.to_move, me, where=replying)
            terminated |= self._ends(me, replying)
        truncated = playing & ~terminated & (self.plies >= game_spec.horizon)

        lead = self.counts[:, 0] - self.counts[:, 1]  # red's lead
        outcome = self.outcome
        np.sign(lead, out=outcome, casting="unsafe")
        if self.opponent is None:
            signed = np.where(mover == RED, outcome, -outcome)
        else:
            signed = outcome if self.agent_player == RED else -outcome
            if self.agent_player != RED:
                np.negative(outcome, out=outcome)
        rewards = self.rewards
        np.multiply(signed, terminated, out=rewards, casting="unsafe")
        if game_spec.shaping:
            change = (lead - before) * (game_spec.shaping / 64.0)
            if self.opponent is None:
                change = np.where(mover == RED, change, -change)
            elif self.agent_player != RED:
                change = -change
            rewards += np.where(playing, change, 0.0)
        outcome *= terminated | truncated

        finished = terminated | truncated
        if self.autoreset_mode == NEXT_STEP:
            assert resetting is not None
            if resetting.any():
                self._fresh(resetting)
                rewards[resetting] = 0.0
            self._autoreset = finished
        elif self.autoreset_mode == SAME_STEP:
            if finished.any():
                self._final_obs, self._final_mask = self._observe(None, None)
                self._final_obs = self._final_obs.copy()
                self._fresh(finished)
        else:
            self._finished |= finished
        self.terminated[:] = terminated
        self.truncated[:] = truncated
        return rewards

    def sample_actions(self, out: np.ndarray | None = None) -> np.ndarray:
        """One legal action id per game, for the observations just returned: the
        agent's side, or in self-play the side to move.

        Drawn uniformly among the true entries of the mask (the grow included)
        by the module's `Boards.sample_actions`, from the same seeded generator
        as the random opponent's replies: each call advances it by one, and a
        seeded run that makes the same calls draws the same ids. Returns
        (num_games,) int16 ids, or fills `out` (int16, num_games) and returns it.
        """
        if not self._started:
            raise RuntimeError("reset() must be called before sample_actions()")
        return np.asarray(self.boards.sample_actions(self._viewer(), out=out))

    def render(self, i: int = 0) -> str:
        """Game `i` as text: the board, whose ply it is and the ply count."""
        colour = "red" if int(self.to_move[i]) == RED else "blue"
        counts = np.bincount(self.cells[i], minlength=4)
        return (
            f"{self.boards.render(i)}\n"
            f"ply {int(self.plies[i])}, {colour} to move, red {int(counts[0])} blue {int(counts[1])}"
        )
