"""Gymnasium envs over BatchGame: the native vector env and a one-game env."""

from __future__ import annotations

from typing import Any

import gymnasium as gym
import numpy as np
from gymnasium import spaces
from gymnasium.vector import AutoresetMode, VectorEnv
from gymnasium.vector.utils import batch_space

from . import render as pictures
from .core import ACTIONS, SAME_STEP, BatchGame, Opponent
from .game import RED, GameSpec

OBSERVATION_SPACE = spaces.Box(0.0, 1.0, shape=(4, 8, 8), dtype=np.float32)
RENDER_MODES = ["ansi", "rgb_array"]


class QuorvelsVectorEnv(VectorEnv):
    """`num_envs` games on one Boards, stepped by a few batched module calls.

    Observations are (num_envs, 4, 8, 8) float32 from the agent's side (the
    side to move in self-play), actions one id from 0 to 512 per game, and
    `infos["action_mask"]` the (num_envs, 513) int8 mask of legal actions,
    as Gymnasium's masked `Discrete.sample` takes it. `opponent`, `agent_player`
    and `game_spec` are those of BatchGame; `autoreset_mode` any of Gymnasium's
    three. With SAME_STEP the observations of the games that ended are in
    `infos["final_obs"]`, an (num_envs, 4, 8, 8) array valid where
    `infos["_final_obs"]` is true. In every mode `infos["outcome"]` holds the
    outcome of the games that ended (valid where `infos["_outcome"]` is true).
    As Gymnasium's own vector envs do, every call returns fresh arrays;
    `copy=False` returns the env's own buffers instead, which the next call
    rewrites (no copy: the fastest form). `sample_actions()` draws one legal
    action per game.
    """

    metadata = {"render_modes": RENDER_MODES, "autoreset_mode": AutoresetMode.NEXT_STEP}

    def __init__(
        self,
        num_envs: int = 1,
        game_spec: GameSpec | None = None,
        *,
        opponent: str | Opponent | None = "random",
        agent_player: int = RED,
        autoreset_mode: AutoresetMode | str = AutoresetMode.NEXT_STEP,
        render_mode: str | None = None,
        copy: bool = True,
    ) -> None:
        mode = AutoresetMode(autoreset_mode)
        if render_mode is not None and render_mode not in RENDER_MODES:
            raise ValueError(f"render_mode must be one of {RENDER_MODES} or None, not {render_mode!r}")
        self.game = BatchGame(num_envs, game_spec, opponent=opponent, agent_player=agent_player, autoreset_mode=mode.value)
        self.num_envs = num_envs
        self.render_mode = render_mode
        self.copy = copy
        self.metadata = {**type(self).metadata, "autoreset_mode": mode}
        self.single_observation_space = OBSERVATION_SPACE
        self.single_action_space = spaces.Discrete(ACTIONS)
        self.observation_space = batch_space(self.single_observation_space, num_envs)
        self.action_space = batch_space(self.single_action_space, num_envs)
        self._all = np.ones(num_envs, dtype=bool)

    def _infos(self, mask: np.ndarray) -> dict[str, Any]:
        if self.copy:
            return {"action_mask": mask.copy(), "_action_mask": self._all.copy()}
        return {"action_mask": mask, "_action_mask": self._all}

    def reset(self, *, seed: int | None = None, options: dict[str, Any] | None = None) -> tuple[np.ndarray, dict[str, Any]]:
        super().reset(seed=seed)
        if seed is None and self._np_random is None:
            self._np_random, self._np_random_seed = gym.utils.seeding.np_random(None)
        reset_mask = None if options is None else options.get("reset_mask")
        game_seed = None if seed is None else int(self.np_random.integers(2**63))
        obs, mask = self.game.reset(game_seed, reset_mask)
        return (obs.copy() if self.copy else obs), self._infos(mask)

    def step(self, actions: Any) -> tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray, dict[str, Any]]:
        obs, rewards, terminated, truncated, mask = self.game.step(actions)
        infos = self._infos(mask)
        finished = terminated | truncated
        if finished.any():
            infos["outcome"] = self.game.outcome.copy()
            infos["_outcome"] = finished
            if self.game.autoreset_mode == SAME_STEP:
                infos["final_obs"] = self.game._final_obs
                infos["_final_obs"] = finished
        if self.copy:
            return obs.copy(), rewards.copy(), terminated.copy(), truncated.copy(), infos
        return obs, rewards, terminated, truncated, infos

    def sample_actions(self) -> np.ndarray:
        """One legal action id per game for the observations just returned, as
        (num_envs,) int64 (the action space's dtype): the module's uniform draw,
        seeded by `reset(seed=...)` (see `BatchGame.sample_actions`)."""
        return self.game.sample_actions().astype(np.int64)

    def render(self) -> tuple[Any, ...] | None:
        if self.render_mode is None:
            return None
        if self.render_mode == "ansi":
            return tuple(self.game.render(i) for i in range(self.num_envs))
        return tuple(pictures.rgb(self.game.cells[i]) for i in range(self.num_envs))


class QuorvelsEnv(gym.Env[np.ndarray, np.int64]):
    """One game against an opponent ("random", a callable, or None for self-play).

    Observation (4, 8, 8) float32 from the agent's side, action `Discrete(513)`,
    `info["action_mask"]` the (513,) int8 mask of legal actions; `action_masks()`
    gives it as bool, as sb3-contrib's masked algorithms ask for it, and
    `sample_action()` draws one legal action.
    """

    metadata = {"render_modes": RENDER_MODES, "render_fps": 4}

    def __init__(
        self,
        game_spec: GameSpec | None = None,
        *,
        opponent: str | Opponent | None = "random",
        agent_player: int = RED,
        render_mode: str | None = None,
    ) -> None:
        if render_mode is not None and render_mode not in RENDER_MODES:
            raise ValueError(f"render_mode must be one of {RENDER_MODES} or None, not {render_mode!r}")
        self.game = BatchGame(1, game_spec, opponent=opponent, agent_player=agent_player, autoreset_mode="Disabled")
        self.render_mode = render_mode
        self.observation_space = OBSERVATION_SPACE
        self.action_space = spaces.Discrete(ACTIONS)
        self._action_mask: np.ndarray | None = None

    def reset(self, *, seed: int | None = None, options: dict[str, Any] | None = None) -> tuple[np.ndarray, dict[str, Any]]:
        super().reset(seed=seed)
        obs, mask = self.game.reset(int(self.np_random.integers(2**63)))
        self._action_mask = mask[0].copy()
        return obs[0].copy(), {"action_mask": self._action_mask}

    def step(self, action: Any) -> tuple[np.ndarray, float, bool, bool, dict[str, Any]]:
        if not self.action_space.contains(action):
            raise ValueError(f"action must be an id from 0 to {ACTIONS - 1}, not {action!r}")
        obs, rewards, terminated, truncated, mask = self.game.step(np.array([action], dtype=np.int64))
        self._action_mask = mask[0].copy()
        info = {"action_mask": self._action_mask}
        if terminated[0] or truncated[0]:
            info["outcome"] = int(self.game.outcome[0])
        return obs[0].copy(), float(rewards[0]), bool(terminated[0]), bool(truncated[0]), info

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

    def render(self) -> Any:
        return pictures.frame(self.game, self.render_mode)
