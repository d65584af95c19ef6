"""The arguments of Boards.step and Boards.legal_moves: every integer format,
strides, single values and out=; every bad argument fails with its message
before any board or out is touched."""

from __future__ import annotations

import array

import numpy as np
import pytest

from board_cases import boards_with, random_actions, random_cells
from quorvels_board import Boards

N = 6


@pytest.fixture
def boards():
    """Six boards with frogs of both colours, so that a wrongly applied action shows."""
    return boards_with(random_cells(np.random.default_rng(7), N))


@pytest.fixture
def actions():
    return random_actions(np.random.default_rng(8), N).astype(np.int64)


def expected_after(boards, actions):
    """The statuses and cells that a step with int64 columns gives on a copy."""
    twin = boards.copy()
    status = bytes(twin.step(*actions.T))
    return status, np.asarray(twin).copy()


INTEGER_DTYPES = ["i1", "u1", "i2", "u2", "i4", "u4", "i8", "u8", ">i2", ">u2", ">i4", ">u4", ">i8", ">u8",
                  "intc", "uintc", "intp", "uintp", "longlong", "ulonglong"]


@pytest.mark.parametrize("dtype", INTEGER_DTYPES)
def test_every_integer_format(boards, actions, dtype):
    status, cells = expected_after(boards, actions)
    columns = [np.ascontiguousarray(actions[:, i] % 256 if np.dtype(dtype).kind == "u" else actions[:, i],
                                    dtype=dtype) for i in range(5)]
    # Unsigned columns see -1 as 255: out of range all the same.
    assert bytes(boards.step(*columns)) == status
    assert np.array_equal(np.asarray(boards), cells)


@pytest.mark.parametrize("code", list("bBhHiIlLqQ"))
def test_array_module_buffers(boards, actions, code):
    status, cells = expected_after(boards, actions)
    # Unsigned codes see -1 as 255: out of range all the same.
    columns = [array.array(code, [int(v) if v >= 0 or code.islower() else 255 for v in actions[:, i]])
               for i in range(5)]
    assert bytes(boards.step(*columns)) == status
    assert np.array_equal(np.asarray(boards), cells)


@pytest.mark.parametrize("layout", ["columns of (n, 5)", "reversed", "every third", "fortran"])
def test_strided_columns(boards, actions, layout):
    status, cells = expected_after(boards, actions)
    if layout == "reversed":
        source = actions[::-1].copy()[::-1]
    elif layout == "every third":
        source = np.repeat(actions, 3, axis=0)[::3]
    elif layout == "fortran":
        source = np.asfortranarray(actions)
    else:
        source = actions
    assert bytes(boards.step(*(source[:, i] for i in range(5)))) == status
    assert np.array_equal(np.asarray(boards), cells)


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


@pytest.mark.parametrize("player, grow", [
    (1, True), (True, True), (np.int64(1), np.True_), (np.array(1, np.uint8), np.bool_(True)), (Index(1), True),
    (np.array([1] * N), np.ones(N, bool)), (np.ones(N, np.int8), np.full(N, 255, np.uint8)),
])
def test_single_values_and_buffers_alike(boards, player, grow):
    status, cells = expected_after(boards, np.array([[1, 0, 0, 0, 1]] * N))
    assert bytes(boards.step(player, Index(0), np.int16(0), 0, grow)) == status
    assert np.array_equal(np.asarray(boards), cells)


@pytest.mark.parametrize("make_out", [
    lambda: np.full(N, 99, np.int8), lambda: np.full(N, 99, np.uint8), lambda: bytearray(b"\x63" * N),
    lambda: np.full(3 * N, 99, np.int8)[::3], lambda: memoryview(bytearray(N)).cast("b"),
])
def test_out_is_filled_and_returned(boards, actions, make_out):
    status, cells = expected_after(boards, actions)
    out = make_out()
    assert boards.step(*actions.T, out=out) is out
    assert bytes(memoryview(out)) == status
    assert np.array_equal(np.asarray(boards), cells)


def test_new_result_is_a_signed_byte_buffer(boards, actions):
    status = boards.step(*actions.T)
    assert isinstance(status, memoryview)
    assert (status.format, status.shape, status.readonly) == ("b", (N,), False)
    assert np.asarray(status).dtype == np.int8
    assert boards.step(*actions.T, out=None) is not status


def test_bytes_are_unsigned_byte_columns(boards, actions):
    status, cells = expected_after(boards, np.array([[1, 2, 3, 0, 1]] * N))
    assert bytes(boards.step(b"\x01" * N, bytearray(b"\x02" * N), 3, memoryview(bytes(N)), b"\x01" * N)) == status
    assert np.array_equal(np.asarray(boards), cells)


@pytest.mark.parametrize("out", [np.zeros((N, 8, 8, 8), bool), np.zeros((N, 8, 8, 8), np.uint8)])
def test_legal_moves_out(boards, out):
    expected = bytes(boards.legal_moves(np.array([1, 2] * 3)))
    out[...] = 1
    assert boards.legal_moves(np.array([1, 2] * 3), out=out) is out
    assert out.tobytes() == expected


STEP = "Boards.step(): argument "
LEGAL = "Boards.legal_moves(): argument "
GOOD = (1, 0, 0, 0, True)


def with_argument(index, value):
    arguments = list(GOOD)
    arguments[index] = value
    return arguments


@pytest.mark.parametrize("arguments, keywords, error, message", [
    (with_argument(0, 1.0), {}, TypeError, STEP + "'player' must be an integer or a 1-D buffer of integers, not 'float'"),
    (with_argument(1, "3"), {}, TypeError, STEP + "'row' must be an integer or a 1-D buffer of integers, not 'str'"),
    (with_argument(2, np.zeros(N)), {}, TypeError,
     STEP + "'col' must hold integers (a standard integer format), not format 'd'"),
    (with_argument(3, np.zeros(N, bool)), {}, TypeError,
     STEP + "'dir' must hold integers (a standard integer format), not format '?'"),
    (with_argument(0, np.zeros((N, 1), int)), {}, ValueError, STEP + "'player' must be 1-D (one value per board), not 2-D"),
    (with_argument(1, np.zeros(N - 1, int)), {}, ValueError, STEP + "'row' must hold 6 values (one per board), not 5"),
    (with_argument(2, np.zeros(N + 1, int)), {}, ValueError, STEP + "'col' must hold 6 values (one per board), not 7"),
    (with_argument(0, 2**64), {}, OverflowError, STEP + "'player' does not fit in 64 bits"),
    (with_argument(3, -2**63 - 1), {}, OverflowError, STEP + "'dir' does not fit in 64 bits"),
    (with_argument(4, 1), {}, TypeError, STEP + "'grow' must be a bool or a 1-D buffer of booleans or integers, not 'int'"),
    (with_argument(4, None), {}, TypeError,
     STEP + "'grow' must be a bool or a 1-D buffer of booleans or integers, not 'NoneType'"),
    (with_argument(4, np.int8(1)), {}, TypeError,
     STEP + "'grow' must be a bool or a 1-D buffer of booleans or integers, not 'int8'"),
    (with_argument(4, np.zeros(N, np.float32)), {}, TypeError,
     STEP + "'grow' must hold booleans or integers ('?' or a standard integer format), not format 'f'"),
    (GOOD, {"out": np.zeros(N, np.int16)}, TypeError,
     STEP + "'out' must hold one-byte integers (format 'b' or 'B'), not format 'h'"),
    (GOOD, {"out": np.zeros(N, bool)}, TypeError,
     STEP + "'out' must hold one-byte integers (format 'b' or 'B'), not format '?'"),
    (GOOD, {"out": bytes(N)}, TypeError, STEP + "'out' must be writable"),
    (GOOD, {"out": 5}, TypeError, STEP + "'out' must be a writable 1-D buffer of one-byte integers, not 'int'"),
    (GOOD, {"out": np.zeros((N, 1), np.int8)}, ValueError, STEP + "'out' must be 1-D (one value per board), not 2-D"),
    (GOOD, {"out": np.zeros(N - 1, np.int8)}, ValueError, STEP + "'out' must hold 6 values (one per board), not 5"),
    ((1, 0, 0, 0), {}, TypeError, "Boards.step() missing 1 required positional argument: 'grow'"),
    ((1, 0, 0, 0, True, None), {}, TypeError, "Boards.step() takes 5 positional arguments but 6 were given"),
    (GOOD, {"size": 8}, TypeError, "Boards.step() got an unexpected keyword argument 'size'"),
    (GOOD, {"grow": False}, TypeError, "Boards.step() got multiple values for argument 'grow'"),
])
def test_bad_step_arguments_touch_nothing(boards, arguments, keywords, error, message):
    before = np.asarray(boards).copy()
    out = keywords.get("out")
    out_before = bytes(out) if isinstance(out, (bytes, np.ndarray)) else None
    with pytest.raises(error) as raised:
        boards.step(*arguments, **keywords)
    assert str(raised.value) == message
    assert np.array_equal(np.asarray(boards), before)
    if out_before is not None:
        assert bytes(out) == out_before


def test_the_first_bad_argument_is_reported(boards):
    with pytest.raises(TypeError) as raised:
        boards.step(1, 0.5, np.zeros(N), 0, 1)
    assert str(raised.value) == STEP + "'row' must be an integer or a 1-D buffer of integers, not 'float'"


class RaisingIndex:
    def __init__(self, error):
        self.error = error

    def __index__(self):
        raise self.error


def test_index_failures():
    boards = Boards(2)
    with pytest.raises(TypeError) as raised:
        boards.step(1, RaisingIndex(TypeError("bad")), 0, 0, False)
    assert str(raised.value) == "argument 'row': bad"
    failure = ValueError("bad")
    with pytest.raises(ValueError) as raised:
        boards.step(1, 0, RaisingIndex(failure), 0, False)
    assert raised.value is failure


@pytest.mark.parametrize("player, keywords, error, message", [
    (3, {}, ValueError, LEGAL + "'player' must be 1 or 2, not 3"),
    (0, {}, ValueError, LEGAL + "'player' must be 1 or 2, not 0"),
    (2**64 - 1, {}, ValueError, LEGAL + "'player' must be 1 or 2, not 18446744073709551615"),
    (np.array([1, 2, 1, -5, 7, 1]), {}, ValueError, LEGAL + "'player' must hold 1 or 2 for every board, not -5 at index 3"),
    (np.array([1, 2, 1, 2, 1, 258], np.uint16), {}, ValueError,
     LEGAL + "'player' must hold 1 or 2 for every board, not 258 at index 5"),
    (np.array([1, 2]), {}, ValueError, LEGAL + "'player' must hold 6 values (one per board), not 2"),
    (1.0, {}, TypeError, LEGAL + "'player' must be an integer or a 1-D buffer of integers, not 'float'"),
    (1, {"out": np.zeros((N, 8, 8, 8), np.int32)}, TypeError,
     LEGAL + "'out' must hold booleans (format '?', or 'b' or 'B'), not format 'i'"),
    (1, {"out": np.zeros((N, 8, 8, 4), bool)}, ValueError, LEGAL + "'out' must have shape (6, 8, 8, 8), not (6, 8, 8, 4)"),
    (1, {"out": np.zeros(N * 512, bool)}, ValueError, LEGAL + "'out' must have shape (6, 8, 8, 8), not (3072,)"),
    (1, {"out": np.zeros((N, 8, 8, 16), bool)[..., ::2]}, ValueError, LEGAL + "'out' must be C-contiguous"),
    (1, {"out": bytes(N * 512)}, TypeError, LEGAL + "'out' must be writable"),
    (1, {"out": []}, TypeError, LEGAL + "'out' must be a writable buffer of booleans shaped (n, 8, 8, 8), not 'list'"),
])
def test_bad_legal_moves_arguments_touch_nothing(boards, player, keywords, error, message):
    out = keywords.get("out")
    if isinstance(out, np.ndarray):
        out[...] = 1
    out_before = None if out is None else bytes(out) if isinstance(out, bytes) else out.copy()
    with pytest.raises(error) as raised:
        boards.legal_moves(player, **keywords)
    assert str(raised.value) == message
    if isinstance(out, np.ndarray):
        assert np.array_equal(out, out_before)


def test_a_bad_player_leaves_out_untouched_in_large_batches():
    boards = Boards(5_000)
    players = np.ones(5_000, np.int64)
    players[4_321] = 9
    out = np.ones((5_000, 8, 8, 8), bool)
    with pytest.raises(ValueError) as raised:
        boards.legal_moves(players, out=out)
    assert str(raised.value) == LEGAL + "'player' must hold 1 or 2 for every board, not 9 at index 4321"
    assert out.all()


@pytest.mark.parametrize("arguments, keywords, error, message", [
    ((0,), {}, ValueError, "Boards(): argument 'n' must be an integer from 1 to 67108864, not 0"),
    ((-1,), {}, ValueError, "Boards(): argument 'n' must be an integer from 1 to 67108864, not -1"),
    ((2**26 + 1,), {}, ValueError, "Boards(): argument 'n' must be an integer from 1 to 67108864, not 67108865"),
    ((2**80,), {}, ValueError, "Boards(): argument 'n' must be an integer from 1 to 67108864, not " + str(2**80)),
    ((1.5,), {}, TypeError, "Boards(): argument 'n' must be an integer from 1 to 67108864, not 'float'"),
    (("3",), {}, TypeError, "Boards(): argument 'n' must be an integer from 1 to 67108864, not 'str'"),
    ((1, 2), {}, TypeError, "Boards() takes 1 positional argument but 2 were given"),
    ((1, 2, 3), {}, TypeError, "Boards() takes 1 positional argument but 3 were given"),
    ((), {"size": 2}, TypeError, "Boards() got an unexpected keyword argument 'size'"),
    ((2,), {"n": 2}, TypeError, "Boards() got multiple values for argument 'n'"),
])
def test_bad_board_counts(arguments, keywords, error, message):
    with pytest.raises(error) as raised:
        Boards(*arguments, **keywords)
    assert str(raised.value) == message


@pytest.mark.parametrize("arguments, keywords, count", [((), {}, 1), ((5,), {}, 5), ((), {"n": 3}, 3), ((Index(2),), {}, 2)])
def test_board_counts(arguments, keywords, count):
    assert len(Boards(*arguments, **keywords)) == count
