"""A one-board model of the game in plain Python: the rules, the ends and the outcome."""

from __future__ import annotations

DIRECTIONS = ((-1, 0), (1, 0), (0, -1), (0, 1), (-1, -1), (-1, 1), (1, -1), (1, 1))
GROW = 512


def moves(cells: bytes, player: int) -> list[int]:
    """The move ids that change the board, in id order."""
    frog = player - 1
    found = []
    for row in range(8):
        for col in range(8):
            if cells[8 * row + col] != frog:
                continue
            for d, (dr, dc) in enumerate(DIRECTIONS):
                r, c = row + dr, col + dc
                if 0 <= r < 8 and 0 <= c < 8 and cells[8 * r + c] == 3:
                    found.append(64 * row + 8 * col + d)
    return found


def play(cells: bytearray, player: int, action: int) -> None:
    frog = player - 1
    if action == GROW:
        for row in range(8):
            for col in range(8):
                if cells[8 * row + col] != frog:
                    continue
                for dr in (-1, 0, 1):
                    for dc in (-1, 0, 1):
                        r, c = row + dr, col + dc
                        if (dr or dc) and 0 <= r < 8 and 0 <= c < 8:
                            cells[8 * r + c] = 2
        return
    row, col, d = action // 64, action // 8 % 8, action % 8
    dr, dc = DIRECTIONS[d]
    r, c = row + dr, col + dc
    if cells[8 * row + col] == frog and 0 <= r < 8 and 0 <= c < 8 and cells[8 * r + c] == 3:
        cells[8 * r + c] = frog


def can_change(cells: bytes, player: int) -> bool:
    after = bytearray(cells)
    play(after, player, GROW)
    return bool(moves(cells, player)) or bytes(after) != bytes(cells)


def over(cells: bytes, to_move: int) -> bool:
    """The game is over with `to_move` to move."""
    return cells.count(to_move - 1) == 0 or not (can_change(cells, 1) or can_change(cells, 2))


def outcome(cells: bytes) -> int:
    """+1 when red has more frogs, -1 when blue has, 0 on equal counts."""
    red, blue = cells.count(0), cells.count(1)
    return (red > blue) - (red < blue)
