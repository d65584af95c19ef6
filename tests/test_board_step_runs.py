"""Batches whose actions come in runs, as training loops send them: long runs of
boards that all grow, broken by a move or a failed check at places within and
across the step loop's blocks of boards. After a run of grows the loop bets that
the next boards grow too and must take the bet back where they do not; the
batched step must still agree with the core's one-board step, in every layout
of the argument columns."""

from __future__ import annotations

import numpy as np
import pytest

from board_cases import boards_with, random_actions, random_cells

N = 1_000  # not a multiple of the block of 16: the last block is short

# What breaks the run of grows at each index: a move from an own frog, or a
# grow that fails a check (the board must stay as it was).
BREAKS = {
    "none": {},
    "move at the first board": {0: "move"},
    "move at a block's last board": {15: "move"},
    "move at a block's first board": {16: "move"},
    "move inside a block": {37: "move"},
    "move at the last board": {N - 1: "move"},
    "bad player inside a block": {100: "player"},
    "bad dir at a block's first board": {64: "dir"},
    "moves in consecutive blocks": {200: "move", 216: "move", 233: "move"},
    "every other block": {i: "move" for i in range(8, N, 32)},
}


def runs_of_grows(rng: np.random.Generator, breaks: dict[int, str]) -> tuple[np.ndarray, np.ndarray]:
    cells = random_cells(rng, N)
    actions = random_actions(rng, N)
    actions[:, 0] = rng.integers(1, 3, N)
    actions[:, 1:4] = rng.integers(0, 8, (N, 3))
    actions[:, 4] = 1
    for index, kind in breaks.items():
        if kind == "move":
            # Down from an own frog to an empty cell: a move that applies.
            actions[index, 1] = rng.integers(0, 7)
            actions[index, 3:] = (1, 0)
            player, row, col = actions[index, :3]
            cells[index, row, col] = player - 1
            cells[index, row + 1, col] = 3
        elif kind == "player":
            actions[index, 0] = 0
        else:
            actions[index, 3] = 8
    return cells, actions


def layouts(actions: np.ndarray) -> dict[str, tuple]:
    separate = [np.ascontiguousarray(actions[:, k], dtype=np.int32) for k in range(5)]
    wide = actions.astype(np.int64)
    return {
        "columns of one int64 array": tuple(wide.T),
        "separate int32 arrays": tuple(separate),
        "int64 columns, bool grow": (*wide.T[:4], actions[:, 4].astype(bool)),
        "int16 columns": tuple(actions.astype(np.int16).T),
    }


@pytest.mark.kernel_results
@pytest.mark.parametrize("layout", list(layouts(np.zeros((1, 5), np.int8))))
@pytest.mark.parametrize("breaks", list(BREAKS))
def test_runs_of_grows_agree_with_the_core(testext, breaks, layout):
    rng = np.random.default_rng(sorted(BREAKS).index(breaks))
    cells, actions = runs_of_grows(rng, BREAKS[breaks])
    expected_cells = bytearray(cells.tobytes())
    expected_status = testext.core_step_boards(expected_cells, actions.tobytes())

    boards = boards_with(cells)
    status = boards.step(*layouts(actions)[layout])
    assert bytes(status) == expected_status
    assert np.asarray(boards).tobytes() == bytes(expected_cells)


def test_runs_of_grows_change_the_boards(testext):
    # The table above is only worth its cases if its grows and moves do apply.
    cells, actions = runs_of_grows(np.random.default_rng(0), BREAKS["every other block"])
    expected_cells = bytearray(cells.tobytes())
    expected_status = testext.core_step_boards(expected_cells, actions.tobytes())
    changed = np.frombuffer(bytes(expected_cells), np.uint8).reshape(N, 64) != cells.reshape(N, 64)
    moves = list(BREAKS["every other block"])
    assert (changed[moves].sum(axis=1) == 1).all()  # each move wrote its one target
    assert changed.any(axis=1).mean() > 0.5
    assert set(expected_status) == {0}
