"""Random boards and actions shared by the quorvels_board tests."""

from __future__ import annotations

import gc
import sys

import numpy as np

import quorvels_board


def random_cells(rng: np.random.Generator, n: int) -> np.ndarray:
    """n boards in three equal kinds: any byte in any cell; dense boards of the
    four codes; sparse boards (mostly EMPTY, a few frogs, pads and stray bytes)."""
    cells = np.empty((n, 8, 8), np.uint8)
    third = n // 3
    cells[:third] = rng.integers(0, 256, (third, 8, 8))
    cells[third:2 * third] = rng.integers(0, 4, (third, 8, 8))
    sparse = rng.choice([0, 1, 2, 3, 4, 255], p=[0.06, 0.06, 0.04, 0.80, 0.02, 0.02], size=(n - 2 * third, 8, 8))
    cells[2 * third:] = sparse
    return cells


def random_actions(rng: np.random.Generator, n: int) -> np.ndarray:
    """(n, 5) signed bytes: player, row, col, dir, grow; mostly in range, with
    every kind of out-of-range value and both actions."""
    actions = np.empty((n, 5), np.int8)
    actions[:, 0] = rng.choice([1, 2, 1, 2, 1, 2, 0, 3, -1, 127, -128], size=n)
    for field in (1, 2, 3):
        actions[:, field] = rng.choice(list(range(8)) * 4 + [-1, 8, 9, -128, 127], size=n)
    actions[:, 4] = rng.integers(0, 2, n)
    return actions


def boards_with(cells: np.ndarray) -> quorvels_board.Boards:
    boards = quorvels_board.Boards(len(cells))
    np.asarray(boards)[...] = cells
    return boards


def assert_no_references_kept(calls, watched) -> None:
    """Runs `calls` 200 times after a warm-up: the reference counts of `watched`
    stay as they were and the interpreter's heap does not grow with the calls."""
    calls()
    before = [sys.getrefcount(obj) for obj in watched]
    blocks = sys.getallocatedblocks()
    for _ in range(200):
        calls()
    gc.collect()
    assert [sys.getrefcount(obj) for obj in watched] == before
    # A leak of one block per call would show as hundreds.
    assert sys.getallocatedblocks() - blocks < 50
