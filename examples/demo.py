"""A first look at quorvels_gym: import the module and build an environment."""

import quorvels_gym

print("module:", quorvels_gym.__name__, "exports", quorvels_gym.__all__)
env = quorvels_gym.Quorvels()
print("created:", env)
