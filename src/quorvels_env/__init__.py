"""Environments for the frog and lily-pad game: the game state over the C++ games of
quorvels_board (numpy only), Gymnasium envs (registered on import when Gymnasium is installed), a
PettingZoo AEC env and its parallel form, and a Stable-Baselines3 VecEnv.

    import gymnasium as gym
    envs = gym.make_vec("quorvels_env:Quorvels-v0", num_envs=4096, vectorization_mode="vector_entry_point")
"""

from __future__ import annotations

import importlib
import importlib.util

from .core import AUTORESET_MODES, BatchGame
from .game import ACTIONS, BLUE, OBS_DTYPES, PLANES, PLAYERS, RED, GameSpec

__all__ = ["ACTIONS", "AUTORESET_MODES", "BLUE", "OBS_DTYPES", "PLANES", "PLAYERS", "RED", "BatchGame", "GameSpec"]

# The adapters, imported on first use so that numpy alone runs the rest.
_ADAPTERS = {
    "QuorvelsVectorEnv": "quorvels_env.gym_env",
    "QuorvelsEnv": "quorvels_env.gym_env",
    "QuorvelsAEC": "quorvels_env.pettingzoo_env",
    "QuorvelsSB3VecEnv": "quorvels_env.sb3_env",
}


def __getattr__(name: str) -> object:
    if name in _ADAPTERS:
        return getattr(importlib.import_module(_ADAPTERS[name]), name)
    raise AttributeError(f"module 'quorvels_env' has no attribute {name!r}")

#: The Gymnasium ids: one game (or `make_vec`'s native vector env) against
#: the random opponent, and self-play.
ENV_IDS = ("Quorvels-v0", "QuorvelsSelfPlay-v0")


def _register() -> None:
    from gymnasium.envs.registration import register, registry

    for env_id, kwargs in zip(ENV_IDS, ({}, {"opponent": None})):
        if env_id not in registry:
            register(
                id=env_id,
                entry_point="quorvels_env.gym_env:QuorvelsEnv",
                vector_entry_point="quorvels_env.gym_env:QuorvelsVectorEnv",
                kwargs=kwargs,
            )


if importlib.util.find_spec("gymnasium") is not None:
    _register()
