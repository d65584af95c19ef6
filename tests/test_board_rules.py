"""quorvels_board applies the core's rules: the batched kernels against the
core's one-board step (through the test extension) on random boards holding
any byte, and the rules' cases on single boards."""

from __future__ import annotations

import numpy as np
import pytest

import quorvels_board
from board_cases import boards_with, random_actions, random_cells
from quorvels_board import BLUE_FROG, EMPTY, LILY_PAD, RED_FROG, Boards

R, B, o, E = RED_FROG, BLUE_FROG, LILY_PAD, EMPTY


# 5,000 boards stay below the size at which the lock is released, 30,000 go above it.
@pytest.mark.kernel_results
@pytest.mark.parametrize("n", [5_000, 30_000])
@pytest.mark.parametrize("seed", [1, 2])
def test_step_agrees_with_the_core_cell_for_cell(testext, n, seed):
    rng = np.random.default_rng(seed)
    cells = random_cells(rng, n)
    actions = random_actions(rng, n)
    expected_cells = bytearray(cells.tobytes())
    expected_status = testext.core_step_boards(expected_cells, actions.tobytes())

    boards = boards_with(cells)
    wide = actions.astype(np.int64)  # strided int64 columns, the common case
    status = boards.step(wide[:, 0], wide[:, 1], wide[:, 2], wide[:, 3], wide[:, 4])
    assert bytes(status) == expected_status
    assert np.asarray(boards).tobytes() == bytes(expected_cells)


@pytest.mark.kernel_results
def test_repeated_steps_agree_with_the_core(testext):
    # Boards that earlier steps have changed: frogs spread, pads cover them.
    rng = np.random.default_rng(3)
    cells = random_cells(rng, 3_000)
    boards = boards_with(cells)
    expected_cells = bytearray(cells.tobytes())
    for _ in range(30):
        actions = random_actions(rng, len(cells))
        expected_status = testext.core_step_boards(expected_cells, actions.tobytes())
        assert bytes(boards.step(*actions.T)) == expected_status
    assert np.asarray(boards).tobytes() == bytes(expected_cells)


@pytest.mark.kernel_results
@pytest.mark.parametrize("n", [100, 10_000])
def test_legal_moves_are_the_moves_that_change_the_board(testext, n):
    rng = np.random.default_rng(4)
    cells = random_cells(rng, n)
    players = rng.integers(1, 3, n).astype(np.int8)
    expected = testext.core_legal_moves(cells.tobytes(), players.tobytes())
    boards = boards_with(cells)
    mask = boards.legal_moves(players)
    assert (mask.format, mask.shape) == ("?", (n, 8, 8, 8))
    assert bytes(mask) == expected
    assert np.asarray(boards).tobytes() == cells.tobytes()


# 16,384 boards make 8 MiB of masks, from which size the masks go out with
# streaming stores when `out` is 16-byte aligned; 300 more end in a part of a
# chunk. Parts of 1,000 boards keep the masks in the cache.
STREAMED = 16_384 + 300


@pytest.mark.kernel_results
@pytest.mark.parametrize("misaligned_by", [0, 1])
def test_large_masks_agree_with_the_masks_of_their_parts(misaligned_by):
    rng = np.random.default_rng(5)
    cells = random_cells(rng, STREAMED)
    players = rng.integers(1, 3, STREAMED).astype(np.int8)
    size = STREAMED * 512
    storage = np.ones(size + 32, np.uint8)  # stale bytes, which the masks must all replace
    start = -storage.ctypes.data % 16 + misaligned_by
    out = storage[start:start + size].view(bool).reshape(STREAMED, 8, 8, 8)
    assert out.ctypes.data % 16 == misaligned_by

    assert boards_with(cells).legal_moves(players, out=out) is out
    parts = [np.asarray(boards_with(cells[first:first + 1_000]).legal_moves(players[first:first + 1_000]))
             for first in range(0, STREAMED, 1_000)]
    assert np.array_equal(out, np.concatenate(parts))
    assert storage[:start].all() and storage[start + size:].all()


def board(*pieces: tuple[int, int, int]) -> np.ndarray:
    cells = np.full((8, 8), E, np.uint8)
    for code, row, col in pieces:
        cells[row, col] = code
    return cells


def changes(before: np.ndarray, after: np.ndarray) -> set[tuple[int, int, int]]:
    return {(int(after[r, c]), r, c) for r, c in zip(*np.nonzero(before != after))}


def step_one(cells: np.ndarray, *action) -> tuple[int, np.ndarray]:
    boards = boards_with(cells[None])
    status = boards.step(*action)
    return status[0], np.asarray(boards)[0].copy()


def ring(row: int, col: int) -> set[tuple[int, int, int]]:
    return {(o, r, c) for r in range(row - 1, row + 2) for c in range(col - 1, col + 2)
            if (r, c) != (row, col) and 0 <= r < 8 and 0 <= c < 8}


@pytest.mark.kernel_results
@pytest.mark.parametrize("pieces, player, expected", [
    ([(R, 3, 3)], 1, ring(3, 3)),
    ([(B, 0, 0)], 2, ring(0, 0)),
    ([(R, 2, 7)], 1, ring(2, 7)),
    # The visit of (3, 3) covers (3, 4) first, which then does not grow.
    ([(R, 3, 3), (R, 3, 4)], 1, ring(3, 3)),
    ([(R, 3, 3), (R, 4, 3)], 1, ring(3, 3)),
    ([(R, 3, 3), (R, 5, 3)], 1, ring(3, 3) | ring(5, 3)),
    ([(B, 3, 3), (R, 3, 4)], 1, ring(3, 4)),
    # Stray bytes never grow and are covered like any cell.
    ([(R, 3, 3), (7, 3, 4), (200, 0, 0)], 1, ring(3, 3)),
    ([(200, 3, 3)], 1, set()),
])
def test_grow(pieces, player, expected):
    cells = board(*pieces)
    status, after = step_one(cells, player, 0, 0, 0, True)
    assert status == 0
    assert changes(cells, after) == expected


@pytest.mark.kernel_results
def test_a_line_of_frogs_grows_every_other_one():
    status, after = step_one(board((R, 0, 0), (R, 0, 1), (R, 0, 2), (R, 0, 3)), 1, 7, 7, 7, True)
    assert status == 0
    assert after[0].tolist() == [R, o, R, o, E, E, E, E]
    assert after[1].tolist() == [o, o, o, o, E, E, E, E]


@pytest.mark.kernel_results
@pytest.mark.parametrize("pieces, action, expected", [
    ([(R, 3, 3)], (1, 3, 3, 0), {(R, 2, 3)}),
    ([(R, 0, 0)], (1, 0, 0, 1), {(R, 1, 0)}),
    ([(R, 0, 0)], (1, 0, 0, 3), {(R, 0, 1)}),
    ([(R, 0, 0)], (1, 0, 0, 7), {(R, 1, 1)}),
    ([(B, 7, 7)], (2, 7, 7, 4), {(B, 6, 6)}),
    # Off the board, blocked, no own frog: nothing changes, yet the action applies.
    ([(R, 0, 0)], (1, 0, 0, 0), set()),
    ([(R, 0, 0)], (1, 0, 0, 6), set()),
    ([(R, 0, 7)], (1, 0, 7, 3), set()),
    ([(R, 3, 3), (o, 2, 3)], (1, 3, 3, 0), set()),
    ([(R, 3, 3), (B, 2, 3)], (1, 3, 3, 0), set()),
    ([(R, 3, 3), (9, 2, 3)], (1, 3, 3, 0), set()),
    ([(R, 3, 3)], (2, 3, 3, 0), set()),
    ([(255, 3, 3)], (1, 3, 3, 0), set()),
])
def test_move(pieces, action, expected):
    cells = board(*pieces)
    status, after = step_one(cells, *action, False)
    assert status == 0
    assert changes(cells, after) == expected


@pytest.mark.parametrize("action, status", [
    ((1, 0, 0, 0), 0),
    ((0, 0, 0, 0), 1), ((3, 0, 0, 0), 1), ((-1, 0, 0, 0), 1), ((5, 9, 9, 9), 1),
    ((1, 8, 0, 0), 2), ((1, -1, 0, 0), 2), ((1, 8, 8, 8), 2),
    ((1, 0, 8, 0), 3), ((1, 0, 0, -3), 4),
    # Values are compared as they are, never wrapped into a byte.
    ((257, 0, 0, 0), 1), ((1, 256, 0, 0), 2), ((1, 0, 300, 0), 3), ((1, 0, 0, 2**40), 4),
    ((2**63 - 1, 0, 0, 0), 1), ((-2**63, 0, 0, 0), 1), ((1, 2**64 - 1, 0, 0), 2), ((1, 0, 0, 2**64 - 1), 4),
])
@pytest.mark.parametrize("grow", [False, True])
def test_checks_in_order(action, status, grow):
    cells = board((R, 0, 0), (B, 0, 1))
    got, after = step_one(cells, *action, grow)
    assert got == status
    if status:
        assert changes(cells, after) == set()


@pytest.mark.parametrize("dtype", ["i1", "u1", "i2", "<u2", ">i2", "i4", ">u4", "i8", ">i8", "u8"])
def test_wide_values_in_buffers_are_compared_as_they_are(dtype):
    info = np.iinfo(dtype)
    values = [v for v in (0, 7, 8, 255, 256, 263, -1, -249, info.max, info.min, info.max - 248) if info.min <= v <= info.max]
    column = np.array(values, dtype=dtype)
    boards = Boards(len(values))
    status = boards.step(1, column, 0, 0, False)
    assert list(status) == [0 if 0 <= v <= 7 else 2 for v in values]


@pytest.mark.kernel_results
def test_legal_moves_of_a_board():
    boards = boards_with(np.stack([board((R, 0, 0), (o, 1, 1), (B, 0, 1)), board((B, 7, 7), (9, 6, 7))]))
    mask = np.asarray(boards.legal_moves(np.array([1, 2])))
    assert {tuple(map(int, m)) for m in np.argwhere(mask[0])} == {(0, 0, 1)}
    assert {tuple(map(int, m)) for m in np.argwhere(mask[1])} == {(7, 7, 2), (7, 7, 4)}
    blue = np.asarray(boards.legal_moves(2))
    assert {tuple(map(int, m)) for m in np.argwhere(blue[0])} == {(0, 1, 3), (0, 1, 6), (0, 1, 7)}


def test_constants():
    assert (RED_FROG, BLUE_FROG, LILY_PAD, EMPTY) == (0, 1, 2, 3)
    assert quorvels_board.DIRECTIONS == ((-1, 0), (1, 0), (0, -1), (0, 1), (-1, -1), (-1, 1), (1, -1), (1, 1))
    assert sorted(quorvels_board.__all__) == sorted([
        "Boards", "Games", "Player", "Puct", "RED_FROG", "BLUE_FROG", "LILY_PAD", "EMPTY", "DIRECTIONS", "ACTIONS", "GROW", "APPLIED",
        "BAD_PLAYER", "BAD_ROW", "BAD_COL", "BAD_DIR", "BAD_ACTION", "SKIPPED", "PLANES"])
    assert quorvels_board.PLANES == (4, 8, 8)
