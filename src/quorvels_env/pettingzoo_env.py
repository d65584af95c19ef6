"""A PettingZoo AEC env of one game: agents "red" and "blue", turns as the game gives them;
and its parallel form, in which each step applies the action of the agent to move."""

from __future__ import annotations

import copy
from typing import Any

import numpy as np
from gymnasium import spaces
from pettingzoo import AECEnv  # type: ignore[import-untyped]
from pettingzoo.utils import wrappers  # type: ignore[import-untyped]
from pettingzoo.utils.conversions import turn_based_aec_to_parallel  # type: ignore[import-untyped]

from . import render as pictures
from .core import BatchGame
from .game import ACTIONS, PLANES, PLAYERS, GameSpec
from .gym_env import action_id

RENDER_MODES = ["human", "ansi", "rgb_array"]


class QuorvelsAEC(AECEnv):
    """One game, both colours played by agents.

    Each agent observes {"observation": (4, 8, 8) float32 planes from its
    side, "action_mask": (513,) int8 of its legal actions}. Rewards come at
    the end only: +1 to the agent with more frogs, -1 to the other, 0 to both
    on equal counts or when the game is truncated at the horizon.

    One agent acts per step, so the env is not parallelizable by
    `aec_to_parallel` (which needs every agent to act in every cycle);
    `parallel_env()` gives the turn-based parallel form.
    """

    metadata = {"render_modes": RENDER_MODES, "name": "quorvels_v0", "is_parallelizable": False, "render_fps": 4}

    def __init__(self, game_spec: GameSpec | None = None, render_mode: str | None = None) -> None:
        super().__init__()
        if render_mode is not None and render_mode not in RENDER_MODES:
            raise ValueError(f"render_mode must be one of {RENDER_MODES} or None, not {render_mode!r}")
        self.game = BatchGame(1, game_spec, opponent=None, autoreset_mode="Disabled")
        self._games = self.game.games
        self.render_mode = render_mode
        self.possible_agents = list(PLAYERS)
        observation_space = spaces.Dict(
            {
                "observation": spaces.Box(0.0, 1.0, shape=PLANES, dtype=np.float32),
                "action_mask": spaces.Box(0, 1, shape=(ACTIONS,), dtype=np.int8),
            }
        )
        self.observation_spaces = {agent: observation_space for agent in self.possible_agents}
        self.action_spaces = {agent: spaces.Discrete(ACTIONS) for agent in self.possible_agents}
        self._names = {player: agent for agent, player in PLAYERS.items()}
        self._started = False

    def observation_space(self, agent: str) -> spaces.Space[Any]:
        return self.observation_spaces[agent]

    def action_space(self, agent: str) -> spaces.Space[Any]:
        return self.action_spaces[agent]

    def reset(self, seed: int | None = None, options: dict[str, Any] | None = None) -> None:
        self.game.reset(seed)
        self._started = True
        self.agents = self.possible_agents[:]
        self.rewards = {agent: 0.0 for agent in self.agents}
        self._cumulative_rewards = {agent: 0.0 for agent in self.agents}
        self.terminations = {agent: False for agent in self.agents}
        self.truncations = {agent: False for agent in self.agents}
        self.infos: dict[str, dict[str, Any]] = {agent: {} for agent in self.agents}
        self.agent_selection = self._names[self._games.to_move[0]]

    def observe(self, agent: str) -> dict[str, np.ndarray]:
        player = PLAYERS[agent]
        planes = np.empty((1, *PLANES), dtype=np.float32)
        mask = np.empty((1, ACTIONS), dtype=np.int8)
        self._games.observe(player, out=planes)
        self._games.legal_actions(player, out=mask.view(np.bool_))
        return {"observation": planes[0], "action_mask": mask[0]}

    def step(self, action: Any) -> None:
        if not self._started:
            raise RuntimeError("reset() must be called before step()")
        agent = self.agent_selection
        if self.terminations[agent] or self.truncations[agent]:
            self._was_dead_step(action)
            return
        if type(action) is not int:
            action = action_id(action)
        # The next observation is made by observe(), for the agent that asks.
        reward, terminated, truncated, _ = self._games.play(action)
        self._cumulative_rewards[agent] = 0.0
        other = self._names[3 - PLAYERS[agent]]
        self.rewards = {agent: reward, other: -reward}
        if terminated or truncated:
            for name in self.agents:
                self.terminations[name] = terminated
                self.truncations[name] = truncated
        self.agent_selection = other
        self._accumulate_rewards()
        if self.render_mode == "human":
            self.render()

    def action_masks(self) -> np.ndarray:
        """The (513,) bool mask of the legal actions of the agent to move (`agent_selection`)."""
        return np.asarray(self._games.legal_actions(PLAYERS[self.agent_selection]))[0]

    def render(self) -> Any:
        if self.render_mode == "human":
            # As PettingZoo's text games do: the board on standard output.
            print(self.game.render(0), end="\n\n", flush=True)
            return None
        return pictures.frame(self.game, self.render_mode)

    def close(self) -> None:
        pass

    def __copy__(self) -> QuorvelsAEC:
        # A shallow copy would step the same game as the original: a copy is a whole new game.
        return copy.deepcopy(self)


class OrderEnforcing(wrappers.OrderEnforcingWrapper):
    """PettingZoo's wrapper that enforces the call order, whose shallow copies are whole new games too."""

    def __copy__(self) -> OrderEnforcing:
        return copy.deepcopy(self)


def raw_env(game_spec: GameSpec | None = None, render_mode: str | None = None) -> QuorvelsAEC:
    """The AEC env itself."""
    return QuorvelsAEC(game_spec, render_mode=render_mode)


def env(game_spec: GameSpec | None = None, render_mode: str | None = None) -> AECEnv:
    """The AEC env as PettingZoo's own environments come: behind the wrapper that enforces the call order."""
    return OrderEnforcing(raw_env(game_spec, render_mode))


def parallel_env(game_spec: GameSpec | None = None, render_mode: str | None = None) -> Any:
    """The parallel form: PettingZoo's `turn_based_aec_to_parallel` over `env()`. Each
    step applies the action of the agent to move (`infos[agent]["active_agent"]`;
    the game's first player after a reset) and ignores the other agent's."""
    return turn_based_aec_to_parallel(env(game_spec, render_mode))


__all__ = ["QuorvelsAEC", "env", "parallel_env", "raw_env"]
