"""Self-play on 1,024 boards: two random agents that pick only legal moves, read from the masks.

Every board starts with a few frogs of each colour. The players take turns;
on each turn every board gets one action in one batched `step`: a random
legal move from that board's mask, or a grow when the board has no legal
move left (and now and then at random).
"""

import numpy as np

import quorvels_board

BOARDS = 1024
FROGS_PER_COLOUR = 3
TURNS = 300
GROW_CHANCE = 0.05

rng = np.random.default_rng(2026)
boards = quorvels_board.Boards(BOARDS)
cells = np.asarray(boards)  # the boards' own memory: writing here sets up the positions

# A few frogs of each colour on distinct cells of every board.
places = rng.permuted(np.tile(np.arange(64), (BOARDS, 1)), axis=1)[:, : 2 * FROGS_PER_COLOUR]
every_board = np.arange(BOARDS)[:, None]
cells.reshape(BOARDS, 64)[every_board, places[:, :FROGS_PER_COLOUR]] = quorvels_board.RED_FROG
cells.reshape(BOARDS, 64)[every_board, places[:, FROGS_PER_COLOUR:]] = quorvels_board.BLUE_FROG

print("board 0 at the start:")
print(boards.render(0))

# Buffers made once and filled by every turn: no allocation per step.
mask = np.empty((BOARDS, 8, 8, 8), dtype=bool)
statuses = np.empty(BOARDS, dtype=np.int8)
actions = np.zeros((BOARDS, 5), dtype=np.int64)  # player, row, col, dir, grow
moves = grows = 0

for turn in range(TURNS):
    player = 1 + turn % 2
    boards.legal_moves(player, out=mask)
    legal = mask.reshape(BOARDS, 512)
    # One legal move per board, uniformly: the legal entry with the highest random key.
    keys = np.where(legal, rng.random(legal.shape), -1.0)
    row, col, dir = np.unravel_index(keys.argmax(axis=1), (8, 8, 8))
    grow = ~legal.any(axis=1) | (rng.random(BOARDS) < GROW_CHANCE)
    actions[:, 0] = player
    actions[:, 1], actions[:, 2], actions[:, 3] = row, col, dir
    actions[:, 4] = grow
    boards.step(*actions.T, out=statuses)
    if (statuses != 0).any():
        raise SystemExit(f"turn {turn}: a board rejected its action (status {statuses[statuses != 0][0]})")
    grows += int(grow.sum())
    moves += BOARDS - int(grow.sum())

print(f"\nboard 0 after {TURNS} turns ({moves} moves and {grows} grows over all boards):")
print(boards.render(0))
counts = {name: int((cells == code).sum()) for name, code in
          (("lily pads", quorvels_board.LILY_PAD), ("red frogs", quorvels_board.RED_FROG),
           ("blue frogs", quorvels_board.BLUE_FROG), ("empty cells", quorvels_board.EMPTY))}
print(f"\nover all {BOARDS} boards:")
for name, count in counts.items():
    print(f"    {name:<12} {count:>7}  ({count / BOARDS:.1f} per board)")
