"""quorvels_gym in a few calls: the help text, steps of both kinds, a rejected call."""

import quorvels_gym

env = quorvels_gym.Quorvels()

# The help text goes straight to standard output (descriptor 1), as do the
# elapsed-time lines below; flush Python's own buffer first so the two
# streams appear in order.
print("== help()", flush=True)
env.help()

# A new board holds no frogs, and neither action creates one, so these steps
# change no cell; each still applies its action and reports the time it took.
print("== grow lily pads around the red frogs: step(1, 0, 0, 0, True)", flush=True)
env.step(1, 0, 0, 0, True)

print("== move the blue frog at (3, 4) up: step(player=2, row=3, col=4, dir=0, grow=False)", flush=True)
env.step(player=2, row=3, col=4, dir=0, grow=False)

print("== a rejected call: step(3, 0, 0, 0, False)", flush=True)
try:
    env.step(3, 0, 0, 0, False)
except ValueError as error:
    print(f"ValueError: {error}")

print("== a wrong argument type: step(1, 0, 0, 0, 1)", flush=True)
try:
    env.step(1, 0, 0, 0, 1)
except TypeError as error:
    print(f"TypeError: {error}")
