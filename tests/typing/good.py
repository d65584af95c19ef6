"""Correct uses of quorvels_gym: every type checker must accept this file."""

import numpy as np

import quorvels_gym
from quorvels_gym import Quorvels

env: quorvels_gym.Quorvels = Quorvels()
env.help()
env.step(1, 3, 3, 0, False)
env.step(player=2, row=0, col=0, dir=7, grow=True)
env.step(1, 0, grow=True, col=0, dir=0)
env.step(True, 0, 0, 0, bool(1))
# Integers are taken through __index__, so numpy integers pass as they are.
env.step(np.int64(1), np.intp(3), np.uint8(3), dir=np.int32(0), grow=False)
exported: list[str] = quorvels_gym.__all__
