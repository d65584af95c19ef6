"""Each kernel of the form table in each form this machine runs, called
directly through the test extension, against the core's one-board rules: the
portable form is checked in this process whatever form quorvels_board runs."""

from __future__ import annotations

import numpy as np
import pytest

from board_cases import random_cells

FORMS = ("portable", "sse2", "avx2")
GROW = 512

# One board, a chunk of the draws and a part of the next one, and boards
# past a block of sixteen.
COUNTS = (1, 37, 300)


@pytest.fixture(params=FORMS)
def form(request, testext):
    if request.param not in testext.machine_forms():
        pytest.skip(f"this machine does not run the {request.param} kernels")
    return request.param


def boards_and_players(count: int, seed: int) -> tuple[bytes, bytes]:
    rng = np.random.default_rng(seed)
    cells = random_cells(rng, count)
    if count > 1:
        cells[0] = 3  # a board without frogs
        cells[1] = 0  # a board of red frogs only
    return cells.tobytes(), rng.integers(1, 3, count).astype(np.int8).tobytes()


def core_moves(testext, cells: bytes, players: bytes) -> np.ndarray:
    """(n, 512) bool: the moves that change each board, by the core's move_frog."""
    return np.frombuffer(testext.core_legal_moves(cells, players), np.uint8).reshape(-1, 512).astype(bool)


def core_played(testext, cells: bytes, players: bytes, ids: np.ndarray) -> bytes:
    """The boards after the core's step of the flat ids (legal ones)."""
    actions = np.zeros((len(ids), 5), np.int8)
    actions[:, 0] = np.frombuffer(players, np.int8)
    moves = np.where(ids == GROW, 0, ids)
    actions[:, 1], actions[:, 2], actions[:, 3] = moves // 64, moves // 8 % 8, moves % 8
    actions[:, 4] = ids == GROW
    after = bytearray(cells)
    statuses = testext.core_step_boards(after, actions.tobytes())
    assert statuses == bytes(len(ids))
    return bytes(after)


def drawn_ids(testext, moves: np.ndarray, key: int, call: int) -> np.ndarray:
    """The generator's index among each board's legal ids, the moves by direction and then by cell, the grow last."""
    order = np.array(sorted(range(GROW), key=lambda id: (id % 8, id // 8)))
    ids = np.empty(len(moves), np.int16)
    for i, mask in enumerate(moves):
        legal = order[mask[order]]
        words = testext.philox4x32_10((i >> 1 & 0xFFFFFFFF, i >> 33, call & 0xFFFFFFFF, call >> 32), key)
        bits = words[0] | words[1] << 32 if i % 2 == 0 else words[2] | words[3] << 32
        index = bits * (len(legal) + 1) >> 64
        ids[i] = GROW if index == len(legal) else legal[index]
    return ids


@pytest.mark.parametrize("count", COUNTS)
def test_masks_are_the_core_moves(testext, form, count):
    cells, players = boards_and_players(count, seed=count)
    moves = core_moves(testext, cells, players).astype(np.uint8)
    actions = np.concatenate([moves, np.ones((count, 1), np.uint8)], axis=1)
    assert testext.form_kernel(form, "legal_moves", cells, players) == (moves.tobytes(), cells)
    assert testext.form_kernel(form, "legal_actions", cells, players) == (actions.tobytes(), cells)


@pytest.mark.parametrize("count", COUNTS)
def test_draws_follow_the_generator_among_the_core_ids(testext, form, count):
    cells, players = boards_and_players(count, seed=100 + count)
    key, call = 0x9E3779B97F4A7C15, 2**32 + 7
    expected = drawn_ids(testext, core_moves(testext, cells, players), key, call)
    sampled, unchanged = testext.form_kernel(form, "sample_actions", cells, players, key, call)
    taken, played = testext.form_kernel(form, "random_steps", cells, players, key, call)
    assert (np.frombuffer(sampled, np.int16).tolist(), unchanged) == (expected.tolist(), cells)
    assert np.frombuffer(taken, np.int16).tolist() == expected.tolist()
    assert played == core_played(testext, cells, players, expected)


@pytest.mark.parametrize("count", COUNTS)
def test_can_change_and_the_grow_are_the_core_rules(testext, form, count):
    cells, players = boards_and_players(count, seed=200 + count)
    grown = core_played(testext, cells, players, np.full(count, GROW))
    before = np.frombuffer(cells, np.uint8).reshape(count, 64)
    after = np.frombuffer(grown, np.uint8).reshape(count, 64)
    changeable = (before != after).any(axis=1) | core_moves(testext, cells, players).any(axis=1)
    assert testext.form_kernel(form, "grow_block", cells, players) == (b"", grown)
    assert testext.form_kernel(form, "can_change", cells, players) == (changeable.astype(np.uint8).tobytes(), cells)
