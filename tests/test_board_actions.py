"""Flat action ids: legal_actions, step_actions, where=, the seeded samplers
and the random state that copies and pickles carry, against the core's
one-board rules (through the test extension) on random boards of every byte."""

from __future__ import annotations

import copy
import pickle
import threading

import numpy as np
import pytest

import quorvels_board
from board_cases import assert_no_references_kept, boards_with, random_cells
from quorvels_board import ACTIONS, GROW, Boards

BAD_IDS = [-1, 513, 514, 600, 1023, 32767, -32768]


def test_constants():
    values = {name: getattr(quorvels_board, name) for name in (
        "ACTIONS", "GROW", "APPLIED", "BAD_PLAYER", "BAD_ROW", "BAD_COL", "BAD_DIR", "BAD_ACTION", "SKIPPED")}
    assert values == {"ACTIONS": 513, "GROW": 512, "APPLIED": 0, "BAD_PLAYER": 1, "BAD_ROW": 2, "BAD_COL": 3,
                      "BAD_DIR": 4, "BAD_ACTION": 5, "SKIPPED": 6}


def core_masks(testext, cells: np.ndarray, players: np.ndarray) -> np.ndarray:
    """(n, 513) bool: the core's legal moves, and the grow."""
    n = len(cells)
    moves = np.frombuffer(testext.core_legal_moves(cells.tobytes(), players.astype(np.int8).tobytes()), np.uint8)
    return np.concatenate([moves.reshape(n, 512), np.ones((n, 1), np.uint8)], axis=1).astype(bool)


def core_step_ids(testext, cells: np.ndarray, players, ids, where=None) -> tuple[bytes, bytes]:
    """The statuses and cells that step_actions must give, by the core's one-board step."""
    n = len(cells)
    players = np.broadcast_to(np.asarray(players, np.int64), (n,))
    ids = np.broadcast_to(np.asarray(ids, np.int64), (n,))
    taken = np.ones(n, bool) if where is None else np.broadcast_to(np.asarray(where) != 0, (n,))
    good = taken & (players >= 1) & (players <= 2) & (ids >= 0) & (ids <= GROW)
    actions = np.zeros((n, 5), np.int8)
    actions[:, 0] = np.where(good, players, 1)
    actions[:, 1] = np.where(ids < GROW, ids // 64, 0) * good
    actions[:, 2] = np.where(ids < GROW, ids // 8 % 8, 0) * good
    actions[:, 3] = np.where(ids < GROW, ids % 8, 0) * good
    actions[:, 4] = ids == GROW
    after = bytearray(cells.tobytes())
    stepped = np.frombuffer(testext.core_step_boards(after, actions.tobytes()), np.int8)
    before = cells.reshape(n, 64)
    grid = np.frombuffer(bytes(after), np.uint8).reshape(n, 64).copy()
    grid[~good] = before[~good]
    statuses = np.where(good, stepped, np.where(~taken, 6, np.where((players < 1) | (players > 2), 1, 5)))
    return statuses.astype(np.int8).tobytes(), grid.tobytes()


def core_draws(testext, cells, players, key: int, call: int, where=None) -> np.ndarray:
    """The ids that the samplers must draw: the index that the generator gives among the core's legal
    ids, the moves by direction and then by cell, the grow last."""
    masks = core_masks(testext, cells, np.broadcast_to(np.asarray(players), (len(cells),)))
    order = sorted(range(ACTIONS), key=lambda id: (id == GROW, id % 8, id // 8))
    ids = np.full(len(cells), -1, np.int16)
    for i, mask in enumerate(masks):
        if where is None or where[i]:
            legal = [id for id in order if mask[id]]
            ids[i] = legal[documented_bits(testext, key, call, i) * len(legal) >> 64]
    return ids


def documented_bits(testext, key: int, call: int, i: int) -> int:
    """The 64 bits that board i draws from in the call made with count `call`, as docs/board.md gives them."""
    words = testext.philox4x32_10((i >> 1 & 0xFFFFFFFF, i >> 33, call & 0xFFFFFFFF, call >> 32), key)
    return words[0] | words[1] << 32 if i % 2 == 0 else words[2] | words[3] << 32


# --- legal_actions -------------------------------------------------------------

# Below and above the size that gives up the lock, and beyond the caches
# (with a last chunk of 39 boards).
@pytest.mark.kernel_results
@pytest.mark.parametrize("n", [300, 6_000, 20_007])
def test_legal_actions_are_the_legal_moves_and_the_grow(testext, n):
    rng = np.random.default_rng(5)
    cells = random_cells(rng, n)
    players = rng.integers(1, 3, n)
    boards = boards_with(cells)
    mask = boards.legal_actions(players)
    assert (mask.format, mask.shape) == ("?", (n, ACTIONS))
    assert np.array_equal(np.asarray(mask), core_masks(testext, cells, players))
    assert np.array_equal(np.asarray(mask)[:, :512], np.asarray(boards.legal_moves(players)).reshape(n, 512))
    assert np.asarray(boards).tobytes() == cells.tobytes()
    for dtype in (bool, np.int8, np.uint8):
        out = np.full((n, ACTIONS), 7, dtype)
        assert boards.legal_actions(2, out=out) is out
        assert np.array_equal(out.astype(bool), core_masks(testext, cells, np.full(n, 2)))
        assert set(np.unique(out)) <= {0, 1}
    shifted = np.zeros(n * ACTIONS + 1, np.uint8)[1:].reshape(n, ACTIONS)  # no aligned row
    boards.legal_actions(players, out=shifted)
    assert np.array_equal(shifted, np.asarray(mask))


# --- step_actions and where ----------------------------------------------------

def random_ids(rng, n):
    return rng.choice(list(range(ACTIONS)) + [GROW] * 60 + BAD_IDS * 8, size=n)


@pytest.mark.kernel_results
@pytest.mark.parametrize("dtype", [np.int64, np.int16, np.int32, np.uint16, np.int8, ">i8"])
@pytest.mark.parametrize("n", [3_000, 9_000])
def test_step_actions_agree_with_the_core(testext, dtype, n):
    rng = np.random.default_rng(6)
    cells = random_cells(rng, n)
    ids = random_ids(rng, n)
    if np.dtype(dtype).kind == "u":
        ids = np.where(ids < 0, 40_000, ids)
    elif np.dtype(dtype).itemsize == 1:
        ids = np.where((ids < -128) | (ids > 127), -1, ids)
    players = rng.choice([1, 2, 1, 2, 0, 3, -1], size=n)
    for player in (players, 2):
        boards = boards_with(cells)
        statuses, after = core_step_ids(testext, cells, player, ids)
        status = boards.step_actions(player, ids.astype(dtype))
        assert (status.format, bytes(status)) == ("b", statuses)
        assert np.asarray(boards).tobytes() == after


@pytest.mark.kernel_results
@pytest.mark.parametrize("where_type", [bool, np.int64, np.uint8])
def test_step_actions_where(testext, where_type):
    rng = np.random.default_rng(7)
    n = 5_000
    cells = random_cells(rng, n)
    ids = random_ids(rng, n)
    players = rng.choice([1, 2, 1, 2, 0], size=n)
    where = rng.integers(0, 2, n).astype(where_type)
    boards = boards_with(cells)
    statuses, after = core_step_ids(testext, cells, players, ids, where)
    out = np.empty(n, np.uint8)
    assert boards.step_actions(players, ids, where=where, out=out) is out
    assert out.astype(np.int8).tobytes() == statuses
    assert np.asarray(boards).tobytes() == after


@pytest.mark.kernel_results
@pytest.mark.parametrize("where", [True, False, np.True_])
def test_single_where_values(testext, where):
    rng = np.random.default_rng(8)
    cells = random_cells(rng, 600)
    ids = random_ids(rng, 600)
    boards = boards_with(cells)
    statuses, after = core_step_ids(testext, cells, 1, ids, where)
    assert bytes(boards.step_actions(1, ids, where=where)) == statuses
    assert np.asarray(boards).tobytes() == after


@pytest.mark.kernel_results
def test_step_where_skips_boards_unchecked(testext):
    rng = np.random.default_rng(9)
    n = 6_000
    cells = random_cells(rng, n)
    actions = rng.integers(-1, 9, (n, 5))
    actions[:, 0] = rng.choice([1, 2, 0], size=n)
    where = rng.random(n) < 0.6
    boards = boards_with(cells)
    status = np.asarray(boards.step(*actions.T, where=where))

    expected = boards_with(cells)
    full = np.asarray(expected.step(*actions.T))
    cells_expected = np.where(where[:, None, None], np.asarray(expected), cells)
    assert np.array_equal(status, np.where(where, full, 6))
    assert np.array_equal(np.asarray(boards), cells_expected)


# --- the samplers ----------------------------------------------------------------

@pytest.mark.kernel_results
@pytest.mark.parametrize("n", [500, 5_000])
def test_samples_follow_the_generator_among_the_legal_ids(testext, n):
    rng = np.random.default_rng(10)
    cells = random_cells(rng, n)
    players = rng.integers(1, 3, n)
    where = rng.random(n) < 0.8
    boards = boards_with(cells)
    boards.reseed(1234)
    first = boards.sample_actions(players)
    assert (first.format, first.shape) == ("h", (n,))
    assert np.array_equal(np.asarray(first), core_draws(testext, cells, players, 1234, 0))
    out = np.zeros(n, np.int16)
    assert boards.sample_actions(players, where=where, out=out) is out
    assert np.array_equal(out, core_draws(testext, cells, players, 1234, 1, where))
    assert np.asarray(boards).tobytes() == cells.tobytes()
    # Both words of the key and of the call count.
    boards.__setstate__((cells.tobytes(), 0xF00DFACE12345678, 2**40 + 3))
    assert np.array_equal(np.asarray(boards.random_step(players)),
                          core_draws(testext, cells, players, 0xF00DFACE12345678, 2**40 + 3))


@pytest.mark.kernel_results
def test_random_step_is_sample_then_step_actions(testext):
    rng = np.random.default_rng(11)
    n = 5_000
    cells = random_cells(rng, n)
    stepped, sampled = boards_with(cells), boards_with(cells)
    stepped.reseed(77)
    sampled.reseed(77)
    for turn in range(12):
        player = turn % 2 + 1
        where = rng.random(n) < 0.9
        ids = np.asarray(stepped.random_step(player, where=where))
        expected = np.asarray(sampled.sample_actions(player, where=where))
        assert np.array_equal(ids, expected)
        statuses = np.asarray(sampled.step_actions(player, expected, where=where))
        assert np.array_equal(statuses, np.where(where, 0, 6))
        assert bytes(stepped) == bytes(sampled)
    assert bytes(stepped) != cells.tobytes()


@pytest.mark.kernel_results
def test_every_legal_id_is_drawn_uniformly():
    # One position copied to every board: each board's draw is independent.
    n = 60_000
    boards = Boards(n, seed=2024)
    cells = np.asarray(boards)
    cells[:, 3, 3] = quorvels_board.RED_FROG
    cells[:, 0, 0] = quorvels_board.RED_FROG
    cells[:, 2, 2] = quorvels_board.LILY_PAD
    legal = np.flatnonzero(np.asarray(boards.legal_actions(1))[0])
    assert len(legal) == 7 + 3 + 1  # (3, 3) but onto the pad at (2, 2); (0, 0) right, down, down-right; the grow
    counts = np.bincount(np.asarray(boards.sample_actions(1)), minlength=ACTIONS)
    assert counts.sum() == counts[legal].sum() == n
    expected = n / len(legal)
    chi_square = ((counts[legal] - expected) ** 2 / expected).sum()
    assert chi_square < 40  # 10 degrees of freedom: a chance below 1e-5 of passing 40


@pytest.mark.kernel_results
def test_a_board_without_moves_draws_the_grow():
    boards = Boards(50, seed=3)
    np.asarray(boards)[:25] = quorvels_board.LILY_PAD
    assert np.asarray(boards.sample_actions(2)).tolist() == [GROW] * 50
    assert np.asarray(boards.random_step(1)).tolist() == [GROW] * 50


@pytest.mark.kernel_results
def test_draws_depend_on_seed_call_and_board_only():
    rng = np.random.default_rng(12)
    cells = random_cells(rng, 9_000)
    big = boards_with(cells)
    small = boards_with(cells[:1_000])  # below the size that gives up the lock
    for boards in (big, small):
        boards.reseed(99)
        boards.sample_actions(1, where=False)  # a call that draws nothing still counts
    a = np.asarray(big.sample_actions(1))[:1_000]
    b = np.asarray(small.sample_actions(1))
    assert np.array_equal(a, b)
    masked = boards_with(cells[:1_000])
    masked.reseed(99)
    masked.sample_actions(1)
    where = np.arange(1_000) % 3 == 0
    assert np.array_equal(np.asarray(masked.sample_actions(1, where=where)), np.where(where, a, -1))


def test_threads_draw_what_one_thread_draws():
    rng = np.random.default_rng(13)
    cells = random_cells(rng, 20_000)
    originals = [boards_with(cells) for _ in range(4)]
    for i, boards in enumerate(originals):
        boards.reseed(i)
    serial = [b.copy() for b in originals]
    serial_ids = [[np.asarray(b.random_step(t % 2 + 1)).copy() for t in range(6)] for b in serial]
    threaded = [b.copy() for b in originals]
    results: dict[int, list] = {}

    def run(i):
        results[i] = [np.asarray(threaded[i].random_step(t % 2 + 1)).copy() for t in range(6)]

    threads = [threading.Thread(target=run, args=(i,)) for i in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for i in range(4):
        assert all(np.array_equal(x, y) for x, y in zip(results[i], serial_ids[i]))
        assert bytes(threaded[i]) == bytes(serial[i])


def test_the_generator_is_philox_4x32_10(testext):
    # The published known-answer vectors of the generator.
    assert testext.philox4x32_10((0, 0, 0, 0), 0) == (0x6627E8D5, 0xE169C58D, 0xBC57AC4C, 0x9B00DBD8)
    assert testext.philox4x32_10((0xFFFFFFFF,) * 4, 0xFFFFFFFFFFFFFFFF) == (
        0x408F276D, 0x41C83B0E, 0xA20BC7C6, 0x6D5451FD)
    assert testext.philox4x32_10((0x243F6A88, 0x85A308D3, 0x13198A2E, 0x03707344), 0x299F31D0A4093822) == (
        0xD16CFE09, 0x94FDCCEB, 0x5001E420, 0x24126EA1)


# --- the random state: seed, reseed, copies, pickles ---------------------------------

def two_draws(boards):
    return [np.asarray(boards.sample_actions(p)).tolist() for p in (1, 2)]


@pytest.fixture
def played():
    rng = np.random.default_rng(14)
    boards = boards_with(random_cells(rng, 700))
    boards.reseed(2**64 - 1)
    boards.random_step(1)
    boards.sample_actions(2)
    return boards


@pytest.mark.parametrize("twin", [
    lambda b: b.copy(), copy.copy, copy.deepcopy,
    *[lambda b, p=p: pickle.loads(pickle.dumps(b, protocol=p)) for p in range(pickle.HIGHEST_PROTOCOL + 1)],
])
def test_copies_and_pickles_carry_the_random_state(played, twin):
    other = twin(played)
    assert other is not played and bytes(other) == bytes(played)
    assert two_draws(other) == two_draws(played)


def test_reseed_starts_the_draws_again(played):
    fresh = Boards(700, seed=5)
    np.asarray(fresh)[...] = np.asarray(played)
    played.reseed(5)
    assert two_draws(played) == two_draws(fresh)
    played.reseed(seed=5)
    fresh.reseed(5)
    assert two_draws(played) == two_draws(fresh)


def test_no_seed_takes_fresh_entropy(played):
    unseeded = [Boards(700), Boards(700, seed=None), played.copy(), played.copy()]
    unseeded[2].reseed()
    unseeded[3].reseed(None)
    for boards in unseeded:
        np.asarray(boards)[...] = np.asarray(played)
    assert len({str(two_draws(boards)) for boards in unseeded + [played]}) == 5


def test_protocol_5_sends_the_cells_out_of_band(played):
    buffers = []
    data = pickle.dumps(played, protocol=5, buffer_callback=buffers.append)
    assert len(buffers) == 1 and bytes(buffers[0]) == bytes(played)
    assert bytes(played) not in data
    other = pickle.loads(data, buffers=[bytearray(b.raw()) for b in buffers])
    assert bytes(other) == bytes(played) and two_draws(other) == two_draws(played)
    in_band = pickle.dumps(played, protocol=5)
    assert bytes(played) in in_band
    assert bytes(pickle.loads(in_band)) == bytes(played)
    assert b"PickleBuffer" not in pickle.dumps(played, protocol=4)


@pytest.mark.parametrize("state, error, message", [
    ((b"\x03" * 128, 1), ValueError,
     "Boards.__setstate__(): the state must be a tuple (cells, key, calls), not a tuple of 2"),
    ((b"\x03" * 127, 1, 2), ValueError, "Boards.__setstate__(): the cells must be 128 bytes (64 per board), not 127"),
    (("x", 1, 2), TypeError, "Boards.__setstate__(): the cells must be a bytes-like object, not 'str'"),
    ((b"\x03" * 128, -1, 2), ValueError,
     "Boards.__setstate__(): the key must be an integer from 0 to 18446744073709551615, not -1"),
    ((b"\x03" * 128, 1, 2**64), ValueError,
     "Boards.__setstate__(): the call count must be an integer from 0 to 18446744073709551615, not " + str(2**64)),
    ((b"\x03" * 128, 1.0, 2), TypeError,
     "Boards.__setstate__(): the key must be an integer from 0 to 18446744073709551615, not 'float'"),
])
def test_setstate_checks_the_random_state(state, error, message):
    boards = Boards(2, seed=1)
    before = two_draws(boards.copy())
    with pytest.raises(error) as raised:
        boards.__setstate__(state)
    assert str(raised.value) == message
    assert bytes(boards) == b"\x03" * 128 and two_draws(boards) == before


# --- arguments ----------------------------------------------------------------------

SEED_RANGE = "must be None or an integer from 0 to 18446744073709551615"


@pytest.mark.parametrize("call, error, message", [
    (lambda: Boards(2, seed=-1), ValueError, f"Boards(): argument 'seed' {SEED_RANGE}, not -1"),
    (lambda: Boards(2, seed=2**64), ValueError, f"Boards(): argument 'seed' {SEED_RANGE}, not {2**64}"),
    (lambda: Boards(2, seed=1.5), TypeError, f"Boards(): argument 'seed' {SEED_RANGE}, not 'float'"),
    (lambda: Boards(2).reseed("1"), TypeError, f"Boards.reseed(): argument 'seed' {SEED_RANGE}, not 'str'"),
    (lambda: Boards(2).reseed(-5), ValueError, f"Boards.reseed(): argument 'seed' {SEED_RANGE}, not -5"),
])
def test_seed_arguments(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value) == message


def test_seed_takes_any_index():
    a, b = Boards(4, seed=np.uint64(2**64 - 1)), Boards(4, seed=2**64 - 1)
    assert two_draws(a) == two_draws(b)


SAMPLERS = ["sample_actions", "random_step"]


@pytest.mark.parametrize("method, kwargs, error, message", [
    *[(m, {"player": 3}, ValueError, "argument 'player' must be 1 or 2, not 3") for m in SAMPLERS + ["legal_actions"]],
    *[(m, {"player": np.array([1, 2, 0, 1])}, ValueError,
       "argument 'player' must hold 1 or 2 for every board, not 0 at index 2") for m in SAMPLERS + ["legal_actions"]],
    *[(m, {"player": 1, "where": np.zeros(3, bool)}, ValueError,
       "argument 'where' must hold 4 values (one per board), not 3") for m in SAMPLERS],
    *[(m, {"player": 1, "where": 1}, TypeError,
       "argument 'where' must be a bool or a 1-D buffer of booleans or integers, not 'int'") for m in SAMPLERS],
    *[(m, {"player": 1, "out": np.zeros(5, np.int16)}, ValueError,
       "argument 'out' must hold 4 values (one per board), not 5") for m in SAMPLERS],
    ("legal_actions", {"player": 1, "out": np.zeros((4, 512), bool)}, ValueError,
     "argument 'out' must have shape (4, 513), not (4, 512)"),
])
def test_bad_arguments_touch_nothing(method, kwargs, error, message):
    boards = Boards(4, seed=8)
    cells = np.asarray(boards)
    cells[:, 4, 4] = quorvels_board.RED_FROG
    cells[:, 3, 4] = quorvels_board.BLUE_FROG
    before = bytes(boards)
    expected_draws = two_draws(boards.copy())
    with pytest.raises(error) as raised:
        getattr(boards, method)(**kwargs)
    assert str(raised.value) == f"Boards.{method}(): {message}"
    assert bytes(boards) == before
    assert two_draws(boards) == expected_draws


@pytest.mark.parametrize("out, error, message", [
    (np.zeros(4, np.int32), TypeError, "Boards.sample_actions(): argument 'out' must hold int16 values (format 'h'), "
                                       "not format 'i'"),
    (np.zeros(4, ">i2"), TypeError, "Boards.sample_actions(): argument 'out' must hold int16 values (format 'h'), "
                                    "not format '>h'"),
    (np.zeros(5, np.int16), ValueError, "Boards.sample_actions(): argument 'out' must hold 4 values (one per board), "
                                        "not 5"),
    (b"\x00" * 8, TypeError, "Boards.sample_actions(): argument 'out' must be writable"),
    ([0] * 4, TypeError, "Boards.sample_actions(): argument 'out' must be a writable 1-D buffer of int16 values, "
                         "not 'list'"),
])
def test_sample_out_messages(out, error, message):
    with pytest.raises(error) as raised:
        Boards(4).sample_actions(1, out=out)
    assert str(raised.value) == message


@pytest.mark.parametrize("out, error, message", [
    (np.zeros((4, 512), bool), ValueError, "must have shape (4, 513), not (4, 512)"),
    (np.zeros((4, ACTIONS), np.int16), TypeError, "must hold booleans (format '?', or 'b' or 'B'), not format 'h'"),
    (np.zeros((4, ACTIONS * 2), bool)[:, ::2], ValueError, "must be C-contiguous"),
    (np.zeros(4 * ACTIONS, bool), ValueError, "must have shape (4, 513), not (2052,)"),
])
def test_legal_actions_out_messages(out, error, message):
    with pytest.raises(error) as raised:
        Boards(4).legal_actions(1, out=out)
    assert str(raised.value) == "Boards.legal_actions(): argument 'out' " + message


def test_step_actions_arguments():
    boards = Boards(3)
    with pytest.raises(TypeError) as raised:
        boards.step_actions(1, np.zeros(3))
    assert str(raised.value) == ("Boards.step_actions(): argument 'actions' must hold integers (a standard integer "
                                 "format), not format 'd'")
    with pytest.raises(OverflowError) as raised:
        boards.step_actions(1, 2**64)
    assert str(raised.value) == "Boards.step_actions(): argument 'actions' does not fit in 64 bits"
    with pytest.raises(ValueError) as raised:
        boards.step_actions(1, 0, where=np.ones(2, bool))
    assert str(raised.value) == "Boards.step_actions(): argument 'where' must hold 3 values (one per board), not 2"
    assert bytes(boards) == b"\x03" * 192
    assert list(boards.step_actions(player=1, actions=2**63)) == [5] * 3


def test_no_references_are_kept_on_any_path():
    rng = np.random.default_rng(15)
    boards = boards_with(random_cells(rng, 10))
    players = rng.integers(1, 3, 10)
    ids = rng.integers(-1, 514, 10)
    where = rng.random(10) < 0.5
    statuses, drawn, masks = np.zeros(10, np.int8), np.zeros(10, np.int16), np.zeros((10, ACTIONS), bool)
    bad = np.zeros(9, np.int64)
    watched = [boards, players, ids, where, statuses, drawn, masks, bad]

    def calls():
        boards.legal_actions(players)
        boards.legal_actions(1, out=masks)
        boards.step_actions(players, ids, where=where, out=statuses)
        boards.step_actions(2, ids)
        boards.sample_actions(players, where=where)
        boards.random_step(1, out=drawn)
        boards.reseed(5)
        boards.step(1, 0, 0, 0, False, where=where)
        pickle.loads(pickle.dumps(boards, protocol=5))
        buffers = []
        pickle.loads(pickle.dumps(boards, protocol=5, buffer_callback=buffers.append), buffers=buffers)
        for failing in (lambda: boards.step_actions(bad, 0), lambda: boards.sample_actions(1, where=bad),
                        lambda: boards.random_step(1, out=bad), lambda: boards.legal_actions(bad),
                        lambda: boards.reseed(-1), lambda: boards.__setstate__((b"", 1, 2))):
            with pytest.raises((TypeError, ValueError)):
                failing()

    assert_no_references_kept(calls, watched)


IN_USE = "Boards object is in use by another call (on another thread or further up this one)"


class Reentering:
    """An integer whose __index__ first calls into the boards under test."""

    def __init__(self, value, call):
        self.value, self.call = value, call

    def __index__(self):
        self.call()
        return self.value


@pytest.mark.parametrize("method, args, inner", [
    ("step_actions", lambda r: (r, 0), lambda b: b.legal_actions(1)),
    ("random_step", lambda r: (r,), lambda b: b.sample_actions(1)),
    ("sample_actions", lambda r: (r,), lambda b: b.random_step(1)),
    ("legal_actions", lambda r: (r,), lambda b: b.step_actions(1, 0)),
])
def test_a_conflicting_call_from_an_argument_fails_at_once(method, args, inner):
    boards = Boards(4, seed=6)
    np.asarray(boards)[:, 2, 2] = quorvels_board.RED_FROG
    twin = boards.copy()
    failures = []

    def call_inside():
        with pytest.raises(RuntimeError) as raised:
            inner(boards)
        failures.append(str(raised.value))

    result = getattr(boards, method)(*args(Reentering(1, call_inside)))
    assert failures == [IN_USE]
    # The outer call as if nothing had happened inside it.
    assert bytes(result) == bytes(getattr(twin, method)(*args(1)))
    assert bytes(boards) == bytes(twin) and two_draws(boards) == two_draws(twin)
