"""Gymnasium envs over the C++ games: the native vector env and a one-game env."""

from __future__ import annotations

import copy as copying
from typing import Any

import gymnasium as gym
import numpy as np
import quorvels_board
from gymnasium import spaces
from gymnasium.vector import AutoresetMode, VectorEnv
from gymnasium.vector.utils import batch_space

from . import render as pictures
from .core import SAME_STEP, BatchGame
from .game import ACTIONS, OBS_DTYPES, PLANES, RED, GameSpec
from .opponents import Opponent

RENDER_MODES = ["ansi", "rgb_array"]


def observation_space(obs_dtype: str = "float32") -> spaces.Box:
    """One game's observation space: planes of 0 and 1 in `obs_dtype`."""
    if obs_dtype not in OBS_DTYPES:
        raise ValueError(f"obs_dtype must be one of {', '.join(OBS_DTYPES)}, not {obs_dtype!r}")
    return spaces.Box(0, 1, shape=PLANES, dtype=np.dtype(obs_dtype))


OBSERVATION_SPACE = observation_space()


def action_id(action: Any) -> int:
    """`action` as a Python int id, or ValueError naming it (bools are not ids)."""
    if isinstance(action, (bool, np.bool_)):
        raise ValueError(f"action must be an id from 0 to {ACTIONS - 1}, not {action!r}")
    if isinstance(action, np.ndarray) and action.shape == () and action.dtype.kind in "iu":
        action = action[()]
    if not isinstance(action, (int, np.integer)) or not 0 <= action < ACTIONS:
        raise ValueError(f"action must be an id from 0 to {ACTIONS - 1}, not {action!r}")
    return int(action)


class QuorvelsVectorEnv(VectorEnv):
    """`num_envs` games stepped by one call into the C++ game.

    Observations are (num_envs, 4, 8, 8) from the agent's side (the side to
    move in self-play), float32 by default (`obs_dtype="uint8"` or `"bool"`
    for the same planes in bytes); actions one id from 0 to 512 per game; and
    `infos["action_mask"]` the (num_envs, 513) int8 mask of legal actions, as
    Gymnasium's masked `Discrete.sample` takes it (`action_mask=False`: no
    mask). `opponent`, `agent_player` and `game_spec` are those of BatchGame;
    `autoreset_mode` any of Gymnasium's three. With SAME_STEP the
    observations of the games that ended are in `infos["final_obs"]`, valid
    where `infos["_final_obs"]` is true. In every mode `infos["outcome"]`
    holds the outcome of the games that ended (valid where `infos["_outcome"]`
    is true). As Gymnasium's own vector envs do, every call returns fresh
    arrays (written once, straight by the game); `copy=False` returns the
    env's own buffers instead, which the next call rewrites. `sample_actions()`
    draws one legal action per game.
    """

    metadata = {"render_modes": RENDER_MODES, "autoreset_mode": AutoresetMode.NEXT_STEP}

    def __init__(
        self,
        num_envs: int = 1,
        game_spec: GameSpec | None = None,
        *,
        opponent: str | quorvels_board.Player | quorvels_board.Puct | Opponent | None = "random",
        agent_player: int = RED,
        autoreset_mode: AutoresetMode | str = AutoresetMode.NEXT_STEP,
        render_mode: str | None = None,
        copy: bool = True,
        obs_dtype: str = "float32",
        action_mask: bool = True,
    ) -> None:
        mode = AutoresetMode(autoreset_mode)
        if render_mode is not None and render_mode not in RENDER_MODES:
            raise ValueError(f"render_mode must be one of {RENDER_MODES} or None, not {render_mode!r}")
        for name, value in (("copy", copy), ("action_mask", action_mask)):
            if not isinstance(value, (bool, np.bool_)):
                raise ValueError(f"{name} must be True or False, not {value!r}")
        single = observation_space(obs_dtype)
        self.game = BatchGame(num_envs, game_spec, opponent=opponent, agent_player=agent_player,
                              autoreset_mode=mode.value, obs_dtype=obs_dtype, masks=action_mask)
        self.num_envs = num_envs
        self.render_mode = render_mode
        self.copy = bool(copy)
        self.action_mask = bool(action_mask)
        self.metadata = {**type(self).metadata, "autoreset_mode": mode}
        self.single_observation_space = single
        self.single_action_space = spaces.Discrete(ACTIONS)
        self.observation_space = batch_space(self.single_observation_space, num_envs)
        self.action_space = batch_space(self.single_action_space, num_envs)
        # Every game has a mask: one array for every step, read-only so that it can be shared.
        self._all = np.ones(num_envs, dtype=bool)
        self._all.flags.writeable = False

    def _infos(self, mask: np.ndarray | None) -> dict[str, Any]:
        if mask is None:
            return {}
        return {"action_mask": mask, "_action_mask": self._all}

    def reset(self, *, seed: int | None = None, options: dict[str, Any] | None = None) -> tuple[np.ndarray, dict[str, Any]]:
        super().reset(seed=seed)
        if seed is None and self._np_random is None:
            self._np_random, self._np_random_seed = gym.utils.seeding.np_random(None)
        reset_mask = None if options is None else options.get("reset_mask")
        game_seed = None if seed is None else int(self.np_random.integers(2**63))
        if self.copy:
            n = self.num_envs
            obs = np.empty((n, *self.single_observation_space.shape), dtype=self.single_observation_space.dtype)
            mask = np.empty((n, ACTIONS), dtype=np.int8) if self.action_mask else None
            obs, mask = self.game.reset(game_seed, reset_mask, obs_out=obs, mask_out=mask)
        else:
            obs, mask = self.game.reset(game_seed, reset_mask)
        return obs, self._infos(mask)

    def step(self, actions: Any) -> tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray, dict[str, Any]]:
        game = self.game
        if self.copy:
            obs, rewards, terminated, truncated, mask, outcome, final_obs = game.step_fresh(actions)
        else:
            obs, rewards, terminated, truncated, mask = game.step(actions)
            outcome, final_obs = game.outcome, game.final_obs
        infos = self._infos(mask)
        finished = terminated | truncated
        if finished.any():
            # The outcome and final observations of the games that ended stay as they were returned.
            infos["outcome"] = outcome if self.copy else outcome.copy()
            infos["_outcome"] = finished
            if game.autoreset_mode == SAME_STEP:
                infos["final_obs"] = final_obs if self.copy else final_obs.copy()
                infos["_final_obs"] = finished
        return obs, rewards, terminated, truncated, infos

    def sample_actions(self) -> np.ndarray:
        """One legal action id per game for the observations just returned, as
        (num_envs,) int64 (the action space's dtype): the module's uniform draw,
        seeded by `reset(seed=...)` (see `BatchGame.sample_actions`)."""
        return self.game.sample_actions().astype(np.int64)

    def __copy__(self) -> QuorvelsVectorEnv:
        # A shallow copy would step the same games as the original: a copy is whole.
        return copying.deepcopy(self)

    def render(self) -> tuple[Any, ...] | None:
        if self.render_mode is None:
            return None
        if self.render_mode == "ansi":
            return tuple(self.game.render(i) for i in range(self.num_envs))
        return tuple(pictures.rgb(self.game.cells[i]) for i in range(self.num_envs))


class QuorvelsEnv(gym.Env[np.ndarray, np.int64]):
    """One game against an opponent ("random", a player's name, a quorvels_board.Player, a
    quorvels_board.Puct with an evaluator, a callable, or None for self-play).

    Observation (4, 8, 8) float32 from the agent's side (`obs_dtype=` as for
    the vector env), action `Discrete(513)`, `info["action_mask"]` the (513,)
    int8 mask of legal actions; `action_masks()` gives it as bool, as
    sb3-contrib's masked algorithms ask for it, and `sample_action()` draws
    one legal action. A step is one call into the C++ game on Python scalars.
    """

    metadata = {"render_modes": RENDER_MODES, "render_fps": 4}

    def __init__(
        self,
        game_spec: GameSpec | None = None,
        *,
        opponent: str | quorvels_board.Player | quorvels_board.Puct | Opponent | None = "random",
        agent_player: int = RED,
        render_mode: str | None = None,
        obs_dtype: str = "float32",
    ) -> None:
        if render_mode is not None and render_mode not in RENDER_MODES:
            raise ValueError(f"render_mode must be one of {RENDER_MODES} or None, not {render_mode!r}")
        self.observation_space = observation_space(obs_dtype)
        self.game = BatchGame(1, game_spec, opponent=opponent, agent_player=agent_player, autoreset_mode="Disabled",
                              obs_dtype=obs_dtype)
        self.render_mode = render_mode
        self.action_space = spaces.Discrete(ACTIONS)
        self._games = self.game.games
        self._action_mask: np.ndarray | None = None
        self._bind()

    def _bind(self) -> None:
        # Every play() writes the planes and mask here, checked once; a step returns copies.
        self._obs = np.empty(PLANES, self.observation_space.dtype)
        self._mask = np.empty(ACTIONS, np.int8)
        self._games.play_outputs(obs=self._obs, mask=self._mask.view(np.bool_))

    def __setstate__(self, state: dict[str, Any]) -> None:
        # A copy's games hold no outputs of their own yet.
        self.__dict__.update(state)
        self._bind()

    def reset(self, *, seed: int | None = None, options: dict[str, Any] | None = None) -> tuple[np.ndarray, dict[str, Any]]:
        super().reset(seed=seed)
        # A seed keys the game from the env's generator; without one the game draws on from where it is.
        key = None if seed is None and self._action_mask is not None else int(self.np_random.integers(2**63))
        self.game.reset(key, obs_out=self._obs[None], mask_out=self._mask[None])
        mask = self._action_mask = self._mask.copy()
        return self._obs.copy(), {"action_mask": mask}

    def step(self, action: Any) -> tuple[np.ndarray, float, bool, bool, dict[str, Any]]:
        if type(action) is not int:
            action = action_id(action)
        reward, terminated, truncated, outcome = self._games.play(action)
        mask = self._action_mask = self._mask.copy()
        info: dict[str, Any] = {"action_mask": mask}
        if terminated or truncated:
            info["outcome"] = outcome
        return self._obs.copy(), reward, terminated, truncated, info

    def action_masks(self) -> np.ndarray:
        """The (513,) bool mask of the legal actions for the last observation."""
        if self._action_mask is None:
            raise RuntimeError("reset() must be called before action_masks()")
        return self._action_mask.astype(bool)

    def sample_action(self) -> np.int64:
        """One legal action for the last observation, as `action_space.sample()` gives
        its ids: the module's uniform draw, seeded by `reset(seed=...)`."""
        if self._action_mask is None:
            raise RuntimeError("reset() must be called before sample_action()")
        return np.int64(self.game.sample_actions()[0])

    def __copy__(self) -> QuorvelsEnv:
        # A shallow copy would step the same game as the original: a copy is whole.
        return copying.deepcopy(self)

    def render(self) -> Any:
        return pictures.frame(self.game, self.render_mode)
