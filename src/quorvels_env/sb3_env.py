"""A Stable-Baselines3 VecEnv over the native vector env: many games stepped by one
call into the C++ game, with the masks that sb3-contrib's masked algorithms ask for.

    from sb3_contrib import MaskablePPO
    from quorvels_env.sb3_env import QuorvelsSB3VecEnv

    model = MaskablePPO("MlpPolicy", QuorvelsSB3VecEnv(64), n_steps=128, seed=0).learn(81_920)
"""

from __future__ import annotations

import warnings
from collections.abc import Sequence
from typing import Any

import numpy as np
import quorvels_board
from gymnasium.vector import AutoresetMode
from stable_baselines3.common.vec_env.base_vec_env import VecEnv, VecEnvIndices

from .opponents import Opponent
from .game import RED, GameSpec
from .gym_env import QuorvelsEnv, QuorvelsVectorEnv


class QuorvelsSB3VecEnv(VecEnv):
    """`num_envs` games against an opponent ("random", a callable, or None for
    self-play) as one Stable-Baselines3 `VecEnv`, each game what a
    `QuorvelsEnv` is alone.

    It behaves as SB3's own `DummyVecEnv` of `QuorvelsEnv`s would: a game that
    ends starts again in the same step, its last observation in
    `infos[i]["terminal_observation"]` (with `"TimeLimit.truncated"` true when
    the horizon cut it, and its `"outcome"`); `seed(s)` seeds the next
    `reset()`; `env_method("action_masks")` and `action_masks()` give the masks
    of the legal actions for the last observations. Unlike a `DummyVecEnv`,
    the games share one env, so a seed seeds them all (`seed(s)` returns the
    per-game list SB3 expects, but the games draw from `s` together), and
    `set_attr` sets an attribute for all of them at once.
    """

    def __init__(
        self,
        num_envs: int = 1,
        game_spec: GameSpec | None = None,
        *,
        opponent: str | quorvels_board.Player | quorvels_board.Puct | Opponent | None = "random",
        agent_player: int = RED,
        render_mode: str | None = None,
        seed: int | None = None,
    ) -> None:
        #: The native Gymnasium vector env that steps the games.
        self.env = QuorvelsVectorEnv(
            num_envs,
            game_spec,
            opponent=opponent,
            agent_player=agent_player,
            autoreset_mode=AutoresetMode.SAME_STEP,
            render_mode=render_mode,
        )
        super().__init__(num_envs, self.env.single_observation_space, self.env.single_action_space)
        self.metadata = dict(QuorvelsEnv.metadata)
        self._actions: np.ndarray | None = None
        self._mask: np.ndarray | None = None
        if seed is not None:
            self.seed(seed)

    # -- the VecEnv interface -------------------------------------------------------

    def reset(self) -> np.ndarray:
        obs, infos = self.env.reset(seed=self._seeds[0])
        self._mask = infos["action_mask"]
        self.reset_infos = [{"action_mask": row} for row in self._mask]
        self._reset_seeds()
        self._reset_options()
        return obs

    def step_async(self, actions: np.ndarray) -> None:
        self._actions = np.asarray(actions)

    def step_wait(self) -> tuple[np.ndarray, np.ndarray, np.ndarray, list[dict[str, Any]]]:
        if self._actions is None:
            raise RuntimeError("step_async() must be called before step_wait()")
        actions, self._actions = self._actions, None
        obs, rewards, terminated, truncated, infos = self.env.step(actions)
        self._mask = infos["action_mask"]
        dones = terminated | truncated
        out = [{"action_mask": row, "TimeLimit.truncated": False} for row in self._mask]
        if "final_obs" in infos:
            final, outcome = infos["final_obs"], infos["outcome"]
            for i in np.flatnonzero(dones).tolist():
                info = out[i]
                info["TimeLimit.truncated"] = bool(truncated[i] and not terminated[i])
                info["terminal_observation"] = final[i]
                info["outcome"] = int(outcome[i])
        return obs, rewards.astype(np.float32), dones, out

    def close(self) -> None:
        self.env.close()

    # -- what each game is ----------------------------------------------------------

    def action_masks(self) -> np.ndarray:
        """The (num_envs, 513) bool masks of the legal actions for the last observations."""
        return self._last_mask().view(bool).copy()

    def sample_actions(self) -> np.ndarray:
        """One legal action per game for the last observations, (num_envs,) int64 (see
        `QuorvelsVectorEnv.sample_actions`)."""
        self._last_mask()
        return self.env.sample_actions()

    def get_attr(self, attr_name: str, indices: VecEnvIndices = None) -> list[Any]:
        """The attribute of each game, as a `QuorvelsEnv` has it: `observation_space` and
        `action_space` are one game's, `action_masks` each game's own method; any other
        name is the shared env's attribute (`AttributeError` when it has none)."""
        targets = self._indices(indices)
        if attr_name == "action_masks":
            return [_GameMask(self, i) for i in targets]
        if attr_name == "observation_space":
            value: Any = self.env.single_observation_space
        elif attr_name == "action_space":
            value = self.env.single_action_space
        elif attr_name == "metadata":
            value = self.metadata
        else:
            value = getattr(self.env, attr_name)
        return [value for _ in targets]

    def set_attr(self, attr_name: str, value: Any, indices: VecEnvIndices = None) -> None:
        """Sets the shared env's attribute, for every game at once."""
        if sorted(self._indices(indices)) != list(range(self.num_envs)):
            raise ValueError(f"the {self.num_envs} games share one env: set_attr sets {attr_name!r} for all of them "
                             "(indices=None), not for some")
        setattr(self.env, attr_name, value)

    def env_method(self, method_name: str, *method_args: Any, indices: VecEnvIndices = None, **method_kwargs: Any) -> list[Any]:
        """Calls a method of each game: `action_masks` (its mask, bool) or `render` (its
        text or image, as the render mode gives it)."""
        targets = self._indices(indices)
        if method_name == "action_masks":
            masks = self.action_masks()
            return [masks[i] for i in targets]
        if method_name == "render":
            frames = self.env.render()
            return [None if frames is None else frames[i] for i in targets]
        raise AttributeError(f"the games of {type(self).__name__} have no method {method_name!r} "
                             "(they have action_masks and render)")

    def env_is_wrapped(self, wrapper_class: type, indices: VecEnvIndices = None) -> list[bool]:
        """No game is wrapped: the games are not separate env objects."""
        return [False for _ in self._indices(indices)]

    def get_images(self) -> Sequence[np.ndarray | None]:
        if self.render_mode != "rgb_array":
            warnings.warn(f"The render mode is {self.render_mode}, but this method assumes it is `rgb_array` to obtain "
                          "images.")
            return [None for _ in range(self.num_envs)]
        frames = self.env.render()
        assert frames is not None
        return list(frames)

    # -- helpers --------------------------------------------------------------------

    def _indices(self, indices: VecEnvIndices) -> list[int]:
        targets = [int(i) for i in self._get_indices(indices)]
        if not all(0 <= i < self.num_envs for i in targets):
            raise IndexError(f"indices must be game indices from 0 to {self.num_envs - 1}, not {indices!r}")
        return targets

    def _last_mask(self) -> np.ndarray:
        if self._mask is None:
            raise RuntimeError("reset() must be called before the masks or draws of the games")
        return self._mask


class _GameMask:
    """One game's `action_masks` method, as `get_attr("action_masks")` returns it."""

    def __init__(self, venv: QuorvelsSB3VecEnv, index: int) -> None:
        self.venv, self.index = venv, index

    def __call__(self) -> np.ndarray:
        return self.venv.action_masks()[self.index]

    def __repr__(self) -> str:
        return f"<action_masks of game {self.index} of {self.venv!r}>"


__all__ = ["QuorvelsSB3VecEnv"]
