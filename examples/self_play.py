"""Self-play on 1,024 boards: two random agents, played by the module's own sampler.

Every board starts with a few frogs of each colour. The players take turns;
on each turn every board takes one action drawn uniformly among its legal
ones (every move that changes it, and the grow) in one `random_step` call.
A board that neither player can change any more starts again from a new
position, so that every turn plays live games.
"""

import numpy as np

import quorvels_board

BOARDS = 1024
FROGS_PER_COLOUR = 3
TURNS = 300

rng = np.random.default_rng(2026)
boards = quorvels_board.Boards(BOARDS, seed=2026)
cells = np.asarray(boards)  # the boards' own memory: writing here sets up the positions


def new_positions(count: int) -> np.ndarray:
    """`count` boards with a few frogs of each colour on distinct cells."""
    places = rng.permuted(np.tile(np.arange(64), (count, 1)), axis=1)[:, : 2 * FROGS_PER_COLOUR]
    fresh = np.full((count, 64), quorvels_board.EMPTY, dtype=np.uint8)
    every_board = np.arange(count)[:, None]
    fresh[every_board, places[:, :FROGS_PER_COLOUR]] = quorvels_board.RED_FROG
    fresh[every_board, places[:, FROGS_PER_COLOUR:]] = quorvels_board.BLUE_FROG
    return fresh.reshape(count, 8, 8)


cells[...] = new_positions(BOARDS)
print("board 0 at the start:")
print(boards.render(0))

# Buffers made once and filled by every turn: no allocation per step.
ids = np.empty(BOARDS, dtype=np.int16)
red_can = np.empty(BOARDS, dtype=bool)
blue_can = np.empty(BOARDS, dtype=bool)
moves = grows = resets = 0

for turn in range(TURNS):
    player = 1 + turn % 2
    boards.random_step(player, out=ids)
    grown = int((ids == quorvels_board.GROW).sum())
    grows += grown
    moves += BOARDS - grown
    boards.can_change(1, out=red_can)
    boards.can_change(2, out=blue_can)
    dead = ~(red_can | blue_can)
    if dead.any():
        cells[dead] = new_positions(int(dead.sum()))
        resets += int(dead.sum())

print(f"\nboard 0 after {TURNS} turns ({moves} moves and {grows} grows over all boards):")
print(boards.render(0))
print(f"\n{resets} boards that neither player could change started again")
counts = {name: int((cells == code).sum()) for name, code in
          (("lily pads", quorvels_board.LILY_PAD), ("red frogs", quorvels_board.RED_FROG),
           ("blue frogs", quorvels_board.BLUE_FROG), ("empty cells", quorvels_board.EMPTY))}
print(f"\nover all {BOARDS} boards:")
for name, count in counts.items():
    print(f"    {name:<12} {count:>7}  ({count / BOARDS:.1f} per board)")
