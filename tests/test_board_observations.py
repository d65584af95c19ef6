"""Boards.observe, counts and can_change: against a plain model and the core's
one-board rules (through the test extension) on random boards holding any
byte, their argument forms and out=, and every bad argument with its message
before anything is written."""

from __future__ import annotations

import numpy as np
import pytest

from board_cases import boards_with, random_cells
from quorvels_board import BLUE_FROG, EMPTY, LILY_PAD, RED_FROG, Boards

R, B, o, E = RED_FROG, BLUE_FROG, LILY_PAD, EMPTY
N = 6


def model_planes(cells: np.ndarray, players: np.ndarray) -> np.ndarray:
    own = (players - 1).astype(np.uint8)[:, None, None]
    other = (2 - players).astype(np.uint8)[:, None, None]
    return np.stack([cells == own, cells == other, cells == LILY_PAD, cells == EMPTY], axis=1).astype(np.float32)


def model_counts(cells: np.ndarray) -> np.ndarray:
    return np.stack([(cells == code).sum(axis=(1, 2)) for code in range(4)], axis=1).astype(np.int32)


def core_can_change(testext, cells: np.ndarray, players: np.ndarray) -> np.ndarray:
    """A legal move (move_frog tried everywhere) or a grow that changes a byte, by the one-board rules."""
    n = len(cells)
    grown = bytearray(cells.tobytes())
    grows = np.zeros((n, 5), np.int8)
    grows[:, 0], grows[:, 4] = players, 1
    assert testext.core_step_boards(grown, grows.tobytes()) == bytes(n)
    grow_changes = (np.frombuffer(bytes(grown), np.uint8).reshape(n, 64) != cells.reshape(n, 64)).any(axis=1)
    masks = np.frombuffer(testext.core_legal_moves(cells.tobytes(), players.astype(np.int8).tobytes()), np.uint8)
    return grow_changes | masks.reshape(n, 512).any(axis=1)


def mixed_boards(testext, rng: np.random.Generator, n: int, players: np.ndarray) -> np.ndarray:
    """Random boards of every byte, and boards just grown by the player (which no
    action of theirs changes any more), half of these with one cell then set to any byte."""
    cells = random_cells(rng, n)
    grown = bytearray(cells.tobytes())
    grows = np.zeros((n, 5), np.int8)
    grows[:, 0], grows[:, 4] = players, 1
    testext.core_step_boards(grown, grows.tobytes())
    grown = np.frombuffer(bytes(grown), np.uint8).reshape(n, 8, 8).copy()
    chosen = rng.random(n) < 0.5
    cells[chosen] = grown[chosen]
    poked = np.flatnonzero(chosen & (rng.random(n) < 0.5))
    cells[poked, rng.integers(0, 8, poked.size), rng.integers(0, 8, poked.size)] = rng.integers(0, 256, poked.size)
    return cells


# 3,000 boards stay below the size at which the lock is released, 30,000 go above it.
@pytest.mark.kernel_results
@pytest.mark.parametrize("n", [3_000, 30_000])
def test_observe_counts_and_can_change_agree_with_the_rules(testext, n):
    rng = np.random.default_rng(n)
    players = rng.integers(1, 3, n).astype(np.int8)
    cells = mixed_boards(testext, rng, n, players)
    expected_change = core_can_change(testext, cells, players)
    # Both answers are common, on boards of every kind.
    assert 0.2 < expected_change.mean() < 0.8
    boards = boards_with(cells)

    planes = boards.observe(players)
    assert (planes.format, planes.shape) == ("f", (n, 4, 8, 8))
    np.testing.assert_array_equal(np.asarray(planes), model_planes(cells, players))
    counts = boards.counts()
    assert (counts.format, counts.shape) == ("i", (n, 4))
    np.testing.assert_array_equal(np.asarray(counts), model_counts(cells))
    changeable = boards.can_change(players)
    assert (changeable.format, changeable.shape) == ("?", (n,))
    np.testing.assert_array_equal(np.asarray(changeable), expected_change)
    assert np.asarray(boards).tobytes() == cells.tobytes()


def board(*pieces: tuple[int, int, int], fill: int = E) -> np.ndarray:
    cells = np.full((8, 8), fill, np.uint8)
    for code, row, col in pieces:
        cells[row, col] = code
    return cells


@pytest.mark.kernel_results
@pytest.mark.parametrize("cells, player, expected", [
    (board(), 1, False),
    (board((R, 3, 3)), 1, True),
    (board((R, 3, 3)), 2, False),
    # Every neighbour a lily pad: the grow rewrites nothing, no move has a target.
    (board((R, 3, 3), fill=o), 1, False),
    (board((B, 0, 0), fill=o), 2, False),
    (board((B, 7, 7), (R, 0, 0), (9, 0, 1), fill=o), 2, False),
    # A neighbour of any other byte is covered by the grow.
    (board((B, 0, 0), (R, 1, 1), fill=o), 2, True),
    (board((R, 7, 7), (200, 6, 6), fill=o), 1, True),
    (board((R, 7, 7), (E, 6, 7), fill=o), 1, True),
    # Two own frogs side by side: the second is covered by the first.
    (board((R, 4, 4), (R, 4, 5), fill=o), 1, True),
    (board((R, 4, 4), (R, 5, 3), fill=o), 1, True),
    # Neighbours in storage only: the end of one row and the start of the next.
    (board((R, 0, 7), (E, 1, 0), fill=o), 1, False),
    (board((R, 1, 0), (E, 0, 7), fill=o), 1, False),
    (board((R, 3, 3), (E, 3, 5), (E, 5, 3), fill=o), 1, False),
    (board((4, 3, 3)), 1, False),
])
def test_can_change_of_a_board(cells, player, expected):
    assert list(boards_with(cells[None]).can_change(player)) == [expected]


@pytest.mark.kernel_results
def test_planes_follow_the_player_and_skip_stray_bytes():
    cells = board((R, 0, 0), (B, 0, 1), (o, 0, 2), (4, 0, 3), (255, 0, 4))
    boards = boards_with(np.stack([cells, cells]))
    planes = np.asarray(boards.observe(np.array([1, 2], np.uint8)))
    first_row = [[1, 0, 0, 0, 0, 0, 0, 0], [0, 1, 0, 0, 0, 0, 0, 0], [0, 0, 1, 0, 0, 0, 0, 0],
                 [0, 0, 0, 0, 0, 1, 1, 1]]
    assert planes[0, :, 0].tolist() == first_row
    assert planes[1, :, 0].tolist() == [first_row[1], first_row[0]] + first_row[2:]
    assert (planes[:, 3, 1:] == 1).all() and (planes[:, :3, 1:] == 0).all()
    assert np.asarray(boards.counts()).tolist() == [[1, 1, 1, 59]] * 2


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


@pytest.fixture
def boards():
    """Six boards of every kind: any byte, the four codes, sparse."""
    return boards_with(random_cells(np.random.default_rng(7), N))


PLAYERS = np.array([1, 2, 2, 1, 2, 1])


@pytest.mark.parametrize("player, expected", [
    (1, [1] * N), (2, [2] * N), (True, [1] * N), (np.int64(2), [2] * N), (np.array(2, np.uint8), [2] * N),
    (Index(2), [2] * N), (PLAYERS, PLAYERS), (PLAYERS.astype(">u2"), PLAYERS),
    (np.repeat(PLAYERS, 3).astype(np.int8)[::3], PLAYERS), (np.repeat(PLAYERS, 5)[::5], PLAYERS),
    (PLAYERS[::-1].copy()[::-1], PLAYERS),
    (bytes(PLAYERS.astype(np.uint8)), PLAYERS),
])
def test_player_forms(boards, player, expected):
    cells = np.asarray(boards).copy()
    expected = np.array(expected)
    np.testing.assert_array_equal(np.asarray(boards.observe(player)), model_planes(cells, expected))
    single = [bool(boards_with(cells[i:i + 1]).can_change(int(p))[0]) for i, p in enumerate(expected)]
    assert list(boards.can_change(player)) == single


@pytest.mark.kernel_results
@pytest.mark.parametrize("make_out", [
    lambda: np.full((N, 4, 8, 8), 7, np.float32),
    lambda: np.full((N, 4, 8, 8), 7, "<f4"),
    lambda: np.full((N, 4, 8, 8), 7, np.uint8),
    lambda: np.full((N, 4, 8, 8), True, bool),
    lambda: memoryview(bytearray(b"\x07" * N * 1024)).cast("f", (N, 4, 8, 8)),
    # A float32 array one byte off the alignment of its items.
    lambda: np.frombuffer(bytearray(b"\x07" * (N * 1024 + 1)), np.float32, offset=1).reshape(N, 4, 8, 8),
])
def test_observe_out(boards, make_out):
    out = make_out()
    assert boards.observe(PLAYERS, out=out) is out
    expected = model_planes(np.asarray(boards), PLAYERS)
    if memoryview(out).itemsize == 1:
        expected = expected.astype(np.uint8)
    assert bytes(memoryview(out).cast("B")) == expected.tobytes()


@pytest.mark.kernel_results
@pytest.mark.parametrize("make_out", [
    lambda: np.full((N, 4), -1, np.int32), lambda: np.full((N, 4), -1, "=i4"),
    lambda: memoryview(bytearray(b"\xff" * N * 16)).cast("i", (N, 4)),
    lambda: np.frombuffer(bytearray(b"\xff" * (N * 16 + 2)), np.int32, offset=2).reshape(N, 4),
])
def test_counts_out(boards, make_out):
    out = make_out()
    assert boards.counts(out=out) is out
    np.testing.assert_array_equal(np.asarray(out), model_counts(np.asarray(boards)))


@pytest.mark.parametrize("make_out", [
    lambda: np.full(N, 7, np.uint8), lambda: np.full(N, 7, np.int8), lambda: np.ones(N, bool),
    lambda: np.full(3 * N, 7, np.uint8)[::3], lambda: np.full(N, 7, np.uint8)[::-1], lambda: bytearray(b"\x07" * N),
])
def test_can_change_out(boards, make_out):
    expected = bytes(boards.can_change(PLAYERS))
    out = make_out()
    assert boards.can_change(PLAYERS, out=out) is out
    assert bytes(np.asarray(out).astype(np.uint8)) == expected
    assert set(expected) == {0, 1}


def test_keywords(boards):
    assert bytes(boards.observe(player=2)) == bytes(boards.observe(2))
    out = np.empty(N, bool)
    assert boards.can_change(player=PLAYERS, out=out) is out
    assert bytes(out) == bytes(boards.can_change(PLAYERS))


def test_new_results(boards):
    for result, shape, format in [(boards.observe(1), (N, 4, 8, 8), "f"), (boards.counts(), (N, 4), "i"),
                                  (boards.can_change(2), (N,), "?")]:
        assert isinstance(result, memoryview)
        assert (result.format, result.shape, result.readonly, result.c_contiguous) == (format, shape, False, True)
    assert boards.counts(out=None) is not boards.counts()


OBSERVE = "Boards.observe(): argument "
COUNTS = "Boards.counts(): argument "
CAN_CHANGE = "Boards.can_change(): argument "


def player_errors(method: str) -> list:
    prefix = f"Boards.{method}(): argument "
    return [
        (method, (3,), {}, ValueError, prefix + "'player' must be 1 or 2, not 3"),
        (method, (-1,), {}, ValueError, prefix + "'player' must be 1 or 2, not -1"),
        (method, (2**64 - 1,), {}, ValueError, prefix + "'player' must be 1 or 2, not 18446744073709551615"),
        (method, (np.array([1, 2, 1, 0, 7, 1]),), {}, ValueError,
         prefix + "'player' must hold 1 or 2 for every board, not 0 at index 3"),
        (method, (np.array([1, 2, 1, 2, 1, 65535], np.uint16),), {}, ValueError,
         prefix + "'player' must hold 1 or 2 for every board, not 65535 at index 5"),
        (method, (np.array([1, 2]),), {}, ValueError, prefix + "'player' must hold 6 values (one per board), not 2"),
        (method, (np.ones((N, 1), int),), {}, ValueError, prefix + "'player' must be 1-D (one value per board), not 2-D"),
        (method, (1.0,), {}, TypeError, prefix + "'player' must be an integer or a 1-D buffer of integers, not 'float'"),
        (method, (np.ones(N),), {}, TypeError,
         prefix + "'player' must hold integers (a standard integer format), not format 'd'"),
        (method, (2**64,), {}, OverflowError, prefix + "'player' does not fit in 64 bits"),
        (method, (), {}, TypeError, f"Boards.{method}() missing 1 required positional argument: 'player'"),
        (method, (1, None), {}, TypeError, f"Boards.{method}() takes 1 positional argument but 2 were given"),
        (method, (1,), {"where": None}, TypeError, f"Boards.{method}() got an unexpected keyword argument 'where'"),
    ]


@pytest.mark.parametrize("method, arguments, keywords, error, message", player_errors("observe") + [
    ("observe", (1,), {"out": np.zeros((N, 4, 8, 8), np.float64)}, TypeError,
     OBSERVE + "'out' must hold float32 or booleans (format 'f', '?' or 'B'), not format 'd'"),
    ("observe", (1,), {"out": np.zeros((N, 4, 8, 8), np.int8)}, TypeError,
     OBSERVE + "'out' must hold float32 or booleans (format 'f', '?' or 'B'), not format 'b'"),
    ("observe", (1,), {"out": np.zeros((N, 4, 8, 8), ">f4")}, TypeError,
     OBSERVE + "'out' must hold float32 or booleans (format 'f', '?' or 'B'), not format '>f'"),
    ("observe", (1,), {"out": np.zeros((N, 4, 8, 8), np.float16)}, TypeError,
     OBSERVE + "'out' must hold float32 or booleans (format 'f', '?' or 'B'), not format 'e'"),
    ("observe", (1,), {"out": np.zeros((N, 256), np.float32)}, ValueError,
     OBSERVE + "'out' must have shape (6, 4, 8, 8), not (6, 256)"),
    ("observe", (1,), {"out": np.zeros((N + 1, 4, 8, 8), np.float32)}, ValueError,
     OBSERVE + "'out' must have shape (6, 4, 8, 8), not (7, 4, 8, 8)"),
    ("observe", (1,), {"out": np.zeros(N * 256, np.float32)}, ValueError,
     OBSERVE + "'out' must have shape (6, 4, 8, 8), not (1536,)"),
    ("observe", (1,), {"out": np.zeros((N, 8, 8, 4), np.float32).transpose(0, 3, 1, 2)}, ValueError,
     OBSERVE + "'out' must be C-contiguous"),
    ("observe", (1,), {"out": bytes(N * 256)}, TypeError, OBSERVE + "'out' must be writable"),
    ("observe", (1,), {"out": [0.0]}, TypeError,
     OBSERVE + "'out' must be a writable buffer of float32 or booleans shaped (n, 4, 8, 8), not 'list'"),
    ("counts", (), {"out": np.zeros((N, 4), np.int64)}, TypeError,
     COUNTS + "'out' must hold int32 (format 'i'), not format 'l'"),
    ("counts", (), {"out": np.zeros((N, 4), np.uint32)}, TypeError,
     COUNTS + "'out' must hold int32 (format 'i'), not format 'I'"),
    ("counts", (), {"out": np.zeros((N, 4), ">i4")}, TypeError,
     COUNTS + "'out' must hold int32 (format 'i'), not format '>i'"),
    ("counts", (), {"out": np.zeros((N, 4), np.float32)}, TypeError,
     COUNTS + "'out' must hold int32 (format 'i'), not format 'f'"),
    ("counts", (), {"out": np.zeros((N, 5), np.int32)}, ValueError, COUNTS + "'out' must have shape (6, 4), not (6, 5)"),
    ("counts", (), {"out": np.zeros(N * 4, np.int32)}, ValueError, COUNTS + "'out' must have shape (6, 4), not (24,)"),
    ("counts", (), {"out": np.zeros((4, N), np.int32).T}, ValueError, COUNTS + "'out' must be C-contiguous"),
    ("counts", (), {"out": 4}, TypeError, COUNTS + "'out' must be a writable buffer of int32 shaped (n, 4), not 'int'"),
    ("counts", (1,), {}, TypeError, "Boards.counts() takes 0 positional arguments but 1 was given"),
    ("counts", (), {"player": 1}, TypeError, "Boards.counts() got an unexpected keyword argument 'player'"),
] + player_errors("can_change") + [
    ("can_change", (1,), {"out": np.zeros(N, np.int16)}, TypeError,
     CAN_CHANGE + "'out' must hold booleans (format '?', or 'b' or 'B'), not format 'h'"),
    ("can_change", (1,), {"out": np.zeros((N, 1), bool)}, ValueError,
     CAN_CHANGE + "'out' must be 1-D (one value per board), not 2-D"),
    ("can_change", (1,), {"out": np.zeros(N - 1, bool)}, ValueError,
     CAN_CHANGE + "'out' must hold 6 values (one per board), not 5"),
    ("can_change", (1,), {"out": bytes(N)}, TypeError, CAN_CHANGE + "'out' must be writable"),
    ("can_change", (1,), {"out": "abcdef"}, TypeError,
     CAN_CHANGE + "'out' must be a writable 1-D buffer of booleans, not 'str'"),
])
def test_bad_arguments_write_nothing(boards, method, arguments, keywords, error, message):
    before = np.asarray(boards).copy()
    out = keywords.get("out")
    out_before = bytes(memoryview(out).cast("B")) if isinstance(out, np.ndarray) and out.flags.c_contiguous else None
    with pytest.raises(error) as raised:
        getattr(boards, method)(*arguments, **keywords)
    assert str(raised.value) == message
    assert np.array_equal(np.asarray(boards), before)
    if out_before is not None:
        assert bytes(memoryview(out).cast("B")) == out_before


def test_a_bad_out_is_reported_before_a_bad_player_in_a_buffer(boards):
    with pytest.raises(ValueError) as raised:
        boards.observe(np.zeros(N, np.int8), out=np.zeros((N, 4, 8), np.float32))
    assert str(raised.value) == OBSERVE + "'out' must have shape (6, 4, 8, 8), not (6, 4, 8)"


@pytest.mark.parametrize("method, out", [
    ("observe", np.full((5_000, 4, 8, 8), 9, np.float32)), ("can_change", np.full(5_000, 9, np.uint8)),
])
def test_a_bad_player_late_in_a_large_batch_writes_nothing(method, out):
    boards = Boards(5_000)
    players = np.ones(5_000, np.int64)
    players[4_321] = -7
    with pytest.raises(ValueError) as raised:
        getattr(boards, method)(players, out=out)
    assert str(raised.value) == (f"Boards.{method}(): argument 'player' must hold 1 or 2 for every board, "
                                 "not -7 at index 4321")
    assert (out == 9).all()
