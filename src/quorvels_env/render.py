"""Pictures of a board: text and an RGB image (numpy only)."""

from __future__ import annotations

import numpy as np

CELL = 32
_WATER = (170, 205, 230)
_COLOURS = {0: (200, 45, 45), 1: (40, 75, 200)}
_PAD = (70, 160, 70)
_UNKNOWN = (128, 128, 128)


def _tiles() -> np.ndarray:
    y, x = np.mgrid[0:CELL, 0:CELL] + 0.5 - CELL / 2
    radius = np.hypot(y, x)
    tiles = np.empty((5, CELL, CELL, 3), dtype=np.uint8)
    tiles[:] = _WATER
    for code, colour in _COLOURS.items():
        tiles[code][radius < CELL * 0.38] = colour
    tiles[2][radius < CELL * 0.45] = _PAD
    tiles[4] = _UNKNOWN
    tiles[:, 0, :] = tiles[:, :, 0] = (60, 60, 60)  # grid lines on the top and left edge of every cell
    return tiles


_TILES = _tiles()


def rgb(cells: np.ndarray) -> np.ndarray:
    """The 64 cell bytes of one board as a (256, 256, 3) uint8 image; bytes above 3 are grey."""
    codes = np.minimum(np.asarray(cells, dtype=np.uint8).reshape(8, 8), 4)
    image = _TILES[codes]  # (8, 8, CELL, CELL, 3)
    return np.ascontiguousarray(image.transpose(0, 2, 1, 3, 4).reshape(8 * CELL, 8 * CELL, 3))


def frame(game, mode: str | None):
    """What an env's render() returns for game 0 of a BatchGame in `mode`: its
    text ("ansi"), its image ("rgb_array"), or None."""
    if mode == "ansi":
        return game.render(0)
    if mode == "rgb_array":
        return rgb(game.cells[0])
    return None
