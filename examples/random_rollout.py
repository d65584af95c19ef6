"""A short random rollout through the vector env (numpy only): 4,096 games, 100 steps.

The agent (red) draws uniformly among its legal actions from the env's masks;
the opponent is the module's random player. Finished games restart on the
next step (Gymnasium's next-step autoreset).
"""

import numpy as np

from quorvels_env import BatchGame

GAMES = 4096
STEPS = 100

game = BatchGame(GAMES, seed=2026)
obs, mask = game.reset(seed=2026)
rng = np.random.default_rng(7)
print("game 0 at the start:")
print(game.render(0))
results = np.zeros(3, dtype=np.int64)  # wins, draws, losses of the agent
for _ in range(STEPS):
    # One legal action per game, uniformly: the legal entry with the highest random key.
    actions = np.where(mask == 1, rng.random(mask.shape), -1.0).argmax(axis=1)
    obs, rewards, terminated, truncated, mask = game.step(actions)
    ended = terminated | truncated
    results += np.bincount(1 - game.outcome[ended], minlength=3)[:3]
print(f"\ngame 0 after {STEPS} steps:")
print(game.render(0))
total = int(results.sum())
print(f"\n{total} games finished: the random agent won {results[0] / total:.3f}, "
      f"drew {results[1] / total:.3f}, lost {results[2] / total:.3f}")
