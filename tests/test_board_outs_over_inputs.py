"""out= over the inputs of the learner's methods (observe, counts, can_change,
legal_actions, step_actions, sample_actions, random_step): an out that shares
memory with the player or action column, or with the cells, gives what a
separate out gives, as if every input had been read before out was written."""

from __future__ import annotations

import numpy as np
import pytest

from board_cases import random_cells
from quorvels_board import ACTIONS, Boards

N = 600  # beyond the blocks the kernels work in
SEED = 17


def seeded(cells):
    boards = Boards(len(cells), seed=SEED)
    np.asarray(boards)[...] = cells
    return boards


def over_cells(boards, dtype, shape):
    """An out of `shape` laid over the last bytes of the boards' own cells,
    where the results of the first boards land in cells not yet read."""
    size = int(np.prod(shape)) * np.dtype(dtype).itemsize
    return np.asarray(boards).reshape(-1)[-size:].view(dtype).reshape(shape)


def holding(column, dtype, shape, at=0):
    """An out of `shape` whose bytes from `at` hold `column` as int8: the column and the out."""
    out = np.zeros(shape, dtype)
    inside = out.reshape(-1).view(np.int8)[at:at + len(column)]
    inside[...] = column
    return inside, out


PLAYERS = np.random.default_rng(31).choice([1, 2], N).astype(np.int8)
IDS = np.random.default_rng(32).integers(-2, ACTIONS + 2, N).astype(np.int16)


def player_inside(method, dtype, shape, at=0):
    def run(boards):
        column, out = holding(PLAYERS, dtype, shape, at)
        return getattr(boards, method)(column, out=out), out
    return run


def cells_under(method, dtype, shape, *arguments):
    def run(boards):
        out = over_cells(boards, dtype, shape)
        return getattr(boards, method)(*arguments, out=out), out
    return run


def ids_under_out(boards):
    # The ids column in the statuses' bytes: int16 ids, one-byte statuses over
    # their second half, where a status lands on an id not yet read.
    ids = IDS.copy()
    out = ids.view(np.int8)[N:]
    return boards.step_actions(PLAYERS, ids, out=out), out


def separate(method, dtype, shape, *arguments):
    def run(boards):
        out = np.zeros(shape, dtype)
        return getattr(boards, method)(*arguments, out=out), out
    return run


CASES = {
    "observe, bytes, player inside out": (
        player_inside("observe", np.uint8, (N, 4, 8, 8), at=100), separate("observe", np.uint8, (N, 4, 8, 8), PLAYERS)),
    "observe, float32, player at the start of out": (
        player_inside("observe", np.float32, (N, 4, 8, 8)), separate("observe", np.float32, (N, 4, 8, 8), PLAYERS)),
    "counts over the cells": (
        cells_under("counts", np.int32, (N, 4)), separate("counts", np.int32, (N, 4))),
    "can_change over the cells": (
        cells_under("can_change", np.bool_, (N,), PLAYERS), separate("can_change", np.bool_, (N,), PLAYERS)),
    "can_change equal to the player column": (
        player_inside("can_change", np.int8, (N,)), separate("can_change", np.int8, (N,), PLAYERS)),
    "legal_actions, player inside out": (
        player_inside("legal_actions", np.uint8, (N, ACTIONS), at=N * 256 + 3),
        separate("legal_actions", np.uint8, (N, ACTIONS), PLAYERS)),
    "step_actions over the cells": (
        cells_under("step_actions", np.int8, (N,), PLAYERS, IDS), separate("step_actions", np.int8, (N,), PLAYERS, IDS)),
    "step_actions over the ids": (ids_under_out, separate("step_actions", np.int8, (N,), PLAYERS, IDS)),
    "sample_actions over the cells": (
        cells_under("sample_actions", np.int16, (N,), PLAYERS), separate("sample_actions", np.int16, (N,), PLAYERS)),
    "random_step over the cells": (
        cells_under("random_step", np.int16, (N,), PLAYERS), separate("random_step", np.int16, (N,), PLAYERS)),
    "random_step over the player column": (
        player_inside("random_step", np.int16, (N,), at=N // 2), separate("random_step", np.int16, (N,), PLAYERS)),
}


@pytest.mark.kernel_results
@pytest.mark.parametrize("case", list(CASES))
def test_an_out_over_an_input_gives_the_results_of_a_separate_out(case):
    overlapping_call, separate_call = CASES[case]
    cells = random_cells(np.random.default_rng(33), N) % 4
    apart, shared = seeded(cells), seeded(cells)
    expected, expected_out = separate_call(apart)
    result, out = overlapping_call(shared)
    assert result is out
    assert out.tobytes() == expected_out.tobytes()
    # The cells: as the separate call left them, but where out lies over them.
    after = np.asarray(apart).reshape(-1).copy()
    if np.shares_memory(out, np.asarray(shared)):
        after[-out.nbytes:] = out.reshape(-1).view(np.uint8)
    assert np.array_equal(np.asarray(shared).reshape(-1), after)
