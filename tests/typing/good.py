"""Correct uses of quorvels_gym: every type checker must accept this file."""

import quorvels_gym
from quorvels_gym import Quorvels

env: quorvels_gym.Quorvels = Quorvels()
env.help()
env.step(1, 3, 3, 0, False)
env.step(player=2, row=0, col=0, dir=7, grow=True)
env.step(1, 0, grow=True, col=0, dir=0)
env.step(True, 0, 0, 0, bool(1))
exported: list[str] = quorvels_gym.__all__
