"""Buffers of every kind of exporter in every buffer argument of Boards, and
out= sharing memory with the inputs.

Each exporter either gives what numpy columns of the same values give or is
refused with its documented error, and none crashes; an out that overlaps an
input column or the cells gives the results of a separate out, as if every
input had been read before out was written."""

from __future__ import annotations

import array
import ctypes
import mmap
import os
import pickle

import numpy as np
import pytest

from board_cases import boards_with, random_cells
from conftest import TESTEXT_DIR
from quorvels_board import EMPTY, LILY_PAD, RED_FROG, Boards

N = 37  # two blocks of sixteen boards and a part
STEP = "Boards.step(): argument "
LEGAL = "Boards.legal_moves(): argument "


def raw(request, *arguments):
    """The test extension's exporter: NULL strides, and a NULL shape for shape=None."""
    return request.getfixturevalue("testext").raw_buffer(*arguments)


class BufferMethod:
    """A class whose __buffer__ hands out a view of another exporter."""

    def __init__(self, exporter):
        self.exporter = exporter

    def __buffer__(self, flags):
        return memoryview(self.exporter)


def ctypes_array(ctype):
    return lambda v, request: (ctype * len(v))(*v.tolist())


def with_mmap(data):
    memory = mmap.mmap(-1, len(data))
    memory[:] = data
    return memory


NOT_INTEGERS = "must hold integers (a standard integer format), not format "
NOT_TRUTHS = "must hold booleans or integers ('?' or a standard integer format), not format "
NOT_1D = (ValueError, "must be 1-D (one value per board), not 2-D")
EXT = pytest.mark.testext

# (make(values, request) -> exporter of those values, or (exporter, the values it holds);
#  the refusal: None, or {"integer": (error, message), "truth": ...} by the kind of argument;
#  marks)
COLUMN_EXPORTERS = [
    ("numpy int64", lambda v, r: v.astype(np.int64), None, ()),
    ("numpy uint8", lambda v, r: v.astype(np.uint8), None, ()),
    ("numpy big-endian uint16", lambda v, r: v.astype(">u2"), None, ()),
    ("numpy big-endian int64", lambda v, r: v.astype(">i8"), None, ()),
    ("numpy strided", lambda v, r: np.repeat(v.astype(np.int32), 3)[::3], None, ()),
    ("numpy column of (n, 5)", lambda v, r: np.stack([v.astype(np.int16)] * 5, axis=1)[:, 2], None, ()),
    ("numpy negative strides", lambda v, r: v[::-1].copy()[::-1], None, ()),
    ("numpy zero-stride broadcast", lambda v, r: (np.broadcast_to(v[:1], v.shape), np.full_like(v, v[0])), None, ()),
    ("numpy bool", lambda v, r: ((v % 2).astype(bool), v % 2),
     {"integer": (TypeError, NOT_INTEGERS + "'?'")}, ()),
    ("memoryview cast to 'i'", lambda v, r: memoryview(bytearray(v.astype(np.intc).tobytes())).cast("i"), None, ()),
    ("memoryview slice of 'Q'", lambda v, r: memoryview(np.repeat(v.astype(np.uint64), 2))[::2], None, ()),
    ("memoryview cast to 2-D", lambda v, r: memoryview(bytearray(v.astype(np.uint8).tobytes())).cast("B", (1, len(v))),
     {"integer": NOT_1D, "truth": NOT_1D}, ()),
    ("array.array('h')", lambda v, r: array.array("h", v.tolist()), None, ()),
    ("array.array('L')", lambda v, r: array.array("L", v.tolist()), None, ()),
    ("bytes", lambda v, r: bytes(v.astype(np.uint8)), None, ()),
    ("bytearray", lambda v, r: bytearray(v.astype(np.uint8)), None, ()),
    ("mmap", lambda v, r: with_mmap(bytes(v.astype(np.uint8))), None, ()),
    ("PickleBuffer of int16", lambda v, r: pickle.PickleBuffer(v.astype(np.int16)), None, ()),
    ("PickleBuffer of bytes", lambda v, r: pickle.PickleBuffer(bytes(v.astype(np.uint8))), None, ()),
    *[(f"ctypes {ctype.__name__}", ctypes_array(ctype), None, ()) for ctype in (
        ctypes.c_byte, ctypes.c_ubyte, ctypes.c_short, ctypes.c_ushort, ctypes.c_int, ctypes.c_uint,
        ctypes.c_long, ctypes.c_ulong, ctypes.c_longlong, ctypes.c_ulonglong, ctypes.c_size_t, ctypes.c_ssize_t)],
    ("ctypes c_bool", lambda v, r: ((ctypes.c_bool * len(v))(*(v % 2).tolist()), v % 2),
     {"integer": (TypeError, NOT_INTEGERS + "'<?'")}, ()),
    ("ctypes c_char", lambda v, r: (ctypes.c_char * len(v)).from_buffer_copy(bytes(v.astype(np.uint8))),
     {"integer": (TypeError, NOT_INTEGERS + "'<c'"), "truth": (TypeError, NOT_TRUTHS + "'<c'")}, ()),
    ("ctypes array of arrays", lambda v, r: (ctypes.c_int * len(v) * 1)(), {"integer": NOT_1D, "truth": NOT_1D}, ()),
    ("NULL shape and strides", lambda v, r: raw(r, bytearray(v.astype(np.int8)), "b", 1, None, False), None, (EXT,)),
    ("NULL strides, '<i'", lambda v, r: raw(r, bytearray(v.astype("<i4")), "<i", 4, (len(v),), False), None, (EXT,)),
    ("NULL strides, '=h'", lambda v, r: raw(r, bytearray(v.astype("=i2")), "=h", 2, (len(v),), False), None, (EXT,)),
    ("NULL strides, '!q'", lambda v, r: raw(r, bytearray(v.astype(">i8")), "!q", 8, (len(v),), False), None, (EXT,)),
    ("NULL strides, '>H'", lambda v, r: raw(r, bytearray(v.astype(">u2")), ">H", 2, (len(v),), True), None, (EXT,)),
    ("NULL strides, '@l'", lambda v, r: raw(r, bytearray(v.astype(np.int_)), "@l", 8, (len(v),), False), None, (EXT,)),
    ("NULL shape and strides, '?'", lambda v, r: (raw(r, bytearray((v % 2).astype(np.uint8)), "?", 1, None, False), v % 2),
     {"integer": (TypeError, NOT_INTEGERS + "'?'")}, (EXT,)),
    ("NULL strides, 2-D", lambda v, r: raw(r, bytearray(v.astype(np.uint8)), "B", 1, (1, len(v)), False),
     {"integer": NOT_1D, "truth": NOT_1D}, (EXT,)),
    ("__buffer__ of a NULL-strides view",
     lambda v, r: BufferMethod(raw(r, bytearray(v.astype(np.int16)), "h", 2, None, False)), None, (EXT,)),
]


REPRODUCERS = """
import ctypes, faulthandler
import quorvels_board as q
faulthandler.enable()
print(
    q.Boards(4).step((ctypes.c_int * 4)(1, 1, 1, 1), 3, 3, 0, False).hex(),
    q.Boards(4).step(1, 3, 3, 0, (ctypes.c_bool * 4)()).hex(),
    bytes(q.Boards(4).step(1, 3, 3, 0, False, out=(ctypes.c_int8 * 4)(9, 9, 9, 9))).hex(),
    sum(bytes(q.Boards(4).legal_moves((ctypes.c_int * 4)(1, 1, 1, 1)))),
)
"""


def test_ctypes_arrays_do_not_crash_the_process(child):
    result = child(REPRODUCERS)
    assert (result.returncode, result.stdout, result.stderr) == (0, b"00000000 00000000 00000000 0\n", b""), result


@pytest.mark.parametrize("itemsize, shape, message", [
    (0, (4,), "the exporter gave a view whose item size is below 1"),
    (1, (1,) * 64 + (4,), "the exporter gave a view of more than 64 dimensions"),
])
def test_views_no_reader_can_take(testext, itemsize, shape, message):
    boards = Boards(4)
    exporter = testext.raw_buffer(bytearray(4), "B", itemsize, shape, False)
    for call in (lambda: boards.step(exporter, 0, 0, 0, False), lambda: boards.step(1, 0, 0, 0, False, out=exporter),
                 lambda: boards.legal_moves(exporter), lambda: Boards(1).__setstate__(exporter)):
        with pytest.raises(BufferError) as raised:
            call()
        assert str(raised.value) == message
    assert (np.asarray(boards) == EMPTY).all()


def column_cases():
    return [pytest.param(make, refusal, id=name, marks=marks) for name, make, refusal, marks in COLUMN_EXPORTERS]


def exported(make, values, request):
    made = make(values, request)
    return made if isinstance(made, tuple) else (made, values)


@pytest.fixture
def boards():
    return boards_with(random_cells(np.random.default_rng(17), N))


def step_actions(rng, n):
    """int64 (n, 5) with values every exporter can hold (0 to 9), most of them
    valid, and whole blocks of grows to take the kernel's check-only path."""
    actions = np.empty((n, 5), np.int64)
    actions[:, 0] = rng.choice([1, 2, 1, 2, 0, 3], n)
    actions[:, 1:4] = rng.choice(list(range(8)) * 3 + [8, 9], (n, 3))
    actions[:, 4] = rng.integers(0, 2, n)
    actions[:16, 4] = 1
    actions[:16, 0] = 1
    return actions


@pytest.mark.parametrize("argument", ["player", "row", "col", "dir", "grow"])
@pytest.mark.parametrize("make, refusal", column_cases())
def test_step_columns_of_every_exporter(request, boards, argument, make, refusal):
    k = ["player", "row", "col", "dir", "grow"].index(argument)
    actions = step_actions(np.random.default_rng(k), N)
    exporter, values = exported(make, actions[:, k].copy(), request)
    columns = [actions[:, i] for i in range(5)]
    twin = boards.copy()
    columns[k] = np.asarray(values, np.int64)
    expected = bytes(twin.step(*columns))
    columns[k] = exporter
    before = np.asarray(boards).copy()
    refused = (refusal or {}).get("truth" if argument == "grow" else "integer")
    if refused is None:
        assert bytes(boards.step(*columns)) == expected
        assert np.array_equal(np.asarray(boards), np.asarray(twin))
    else:
        error, message = refused
        with pytest.raises(error) as raised:
            boards.step(*columns)
        assert str(raised.value) == STEP + f"'{argument}' " + message
        assert np.array_equal(np.asarray(boards), before)


@pytest.mark.parametrize("make, refusal", column_cases())
def test_legal_moves_players_of_every_exporter(request, boards, make, refusal):
    exporter, values = exported(make, np.random.default_rng(5).choice([1, 2], N), request)
    refused = (refusal or {}).get("integer")
    if refused is None:
        assert bytes(boards.legal_moves(exporter)) == bytes(boards.legal_moves(np.asarray(values, np.int64)))
    else:
        error, message = refused
        with pytest.raises(error) as raised:
            boards.legal_moves(exporter)
        assert str(raised.value) == LEGAL + "'player' " + message


NOT_WRITABLE = (TypeError, "must be writable")

# (make(n, request) -> a writable out of n statuses, refusal or None, marks)
STATUS_OUTS = [
    ("numpy int8", lambda n, r: np.full(n, 99, np.int8), None, ()),
    ("numpy uint8 strided", lambda n, r: np.full(3 * n, 99, np.uint8)[::3], None, ()),
    ("numpy negative strides", lambda n, r: np.full(n, 99, np.int8)[::-1], None, ()),
    ("numpy zero-stride broadcast", lambda n, r: np.broadcast_to(np.int8(0), (n,)), NOT_WRITABLE, ()),
    ("numpy int16", lambda n, r: np.zeros(n, np.int16),
     (TypeError, "must hold one-byte integers (format 'b' or 'B'), not format 'h'"), ()),
    ("memoryview cast to 'b'", lambda n, r: memoryview(bytearray(n)).cast("b"), None, ()),
    ("array.array('B')", lambda n, r: array.array("B", [99] * n), None, ()),
    ("bytearray", lambda n, r: bytearray(b"\x63" * n), None, ()),
    ("bytes", lambda n, r: bytes(n), NOT_WRITABLE, ()),
    ("mmap", lambda n, r: with_mmap(b"\x63" * n), None, ()),
    ("PickleBuffer of a bytearray", lambda n, r: pickle.PickleBuffer(bytearray(n)), None, ()),
    ("ctypes c_int8", lambda n, r: (ctypes.c_int8 * n)(), None, ()),
    ("ctypes c_uint8", lambda n, r: (ctypes.c_uint8 * n)(), None, ()),
    ("ctypes c_bool", lambda n, r: (ctypes.c_bool * n)(),
     (TypeError, "must hold one-byte integers (format 'b' or 'B'), not format '<?'"), ()),
    ("ctypes c_int16", lambda n, r: (ctypes.c_int16 * n)(),
     (TypeError, "must hold one-byte integers (format 'b' or 'B'), not format '<h'"), ()),
    ("ctypes array of arrays", lambda n, r: (ctypes.c_int8 * n * 1)(),
     (ValueError, "must be 1-D (one value per board), not 2-D"), ()),
    ("NULL shape and strides", lambda n, r: raw(r, bytearray(n), "b", 1, None, False), None, (EXT,)),
    ("NULL strides", lambda n, r: raw(r, bytearray(n), "<B", 1, (n,), False), None, (EXT,)),
    ("NULL strides, read-only", lambda n, r: raw(r, bytes(n), "B", 1, (n,), True), NOT_WRITABLE, (EXT,)),
    ("__buffer__ of a NULL-strides view", lambda n, r: BufferMethod(raw(r, bytearray(n), "B", 1, None, False)),
     None, (EXT,)),
]


@pytest.mark.parametrize("make, refusal", [pytest.param(m, f, id=i, marks=k) for i, m, f, k in STATUS_OUTS])
def test_step_outs_of_every_exporter(request, boards, make, refusal):
    actions = step_actions(np.random.default_rng(3), N)
    twin = boards.copy()
    expected = bytes(twin.step(*actions.T))
    out = make(N, request)
    if refusal is None:
        assert boards.step(*actions.T, out=out) is out
        assert memoryview(out).tobytes() == expected
        assert np.array_equal(np.asarray(boards), np.asarray(twin))
    else:
        before = np.asarray(boards).copy()
        error, message = refusal
        with pytest.raises(error) as raised:
            boards.step(*actions.T, out=out)
        assert str(raised.value) == STEP + "'out' " + message
        assert np.array_equal(np.asarray(boards), before)


def mask_shape_error(shape):
    return ValueError, f"must have shape ({N}, 8, 8, 8), not {shape}"


MASKS = N * 512
MASK_OUTS = [
    ("numpy bool", lambda r: np.ones((N, 8, 8, 8), bool), None, ()),
    ("numpy uint8 view of a bigger array", lambda r: np.ones((N + 2, 8, 8, 8), np.uint8)[1:-1], None, ()),
    ("numpy negative strides", lambda r: np.ones((N, 8, 8, 8), bool)[::-1],
     (ValueError, "must be C-contiguous"), ()),
    ("memoryview cast", lambda r: memoryview(bytearray(MASKS)).cast("B", (N, 8, 8, 8)), None, ()),
    ("bytearray", lambda r: bytearray(MASKS), mask_shape_error(f"({MASKS},)"), ()),
    ("mmap", lambda r: with_mmap(bytes(MASKS)), mask_shape_error(f"({MASKS},)"), ()),
    ("PickleBuffer of a numpy bool array", lambda r: pickle.PickleBuffer(np.ones((N, 8, 8, 8), bool)), None, ()),
    ("ctypes c_bool array of arrays", lambda r: (ctypes.c_bool * 8 * 8 * 8 * N)(), None, ()),
    ("ctypes c_uint8 array of arrays", lambda r: (ctypes.c_uint8 * 8 * 8 * 8 * N)(), None, ()),
    ("ctypes c_int16 array of arrays", lambda r: (ctypes.c_int16 * 8 * 8 * 8 * N)(),
     (TypeError, "must hold booleans (format '?', or 'b' or 'B'), not format '<h'"), ()),
    ("ctypes c_bool flat", lambda r: (ctypes.c_bool * MASKS)(), mask_shape_error(f"({MASKS},)"), ()),
    ("NULL strides", lambda r: raw(r, bytearray(MASKS), "?", 1, (N, 8, 8, 8), False), None, (EXT,)),
    ("NULL shape and strides", lambda r: raw(r, bytearray(MASKS), "?", 1, None, False),
     mask_shape_error(f"({MASKS},)"), (EXT,)),
    ("__buffer__ of a NULL-strides view",
     lambda r: BufferMethod(raw(r, bytearray(MASKS), "b", 1, (N, 8, 8, 8), False)), None, (EXT,)),
]


@pytest.mark.parametrize("make, refusal", [pytest.param(m, f, id=i, marks=k) for i, m, f, k in MASK_OUTS])
def test_legal_moves_outs_of_every_exporter(request, boards, make, refusal):
    players = np.random.default_rng(4).choice([1, 2], N)
    expected = bytes(boards.legal_moves(players))
    out = make(request)
    if refusal is None:
        assert boards.legal_moves(players, out=out) is out
        assert memoryview(out).tobytes() == expected
    else:
        before = memoryview(out).tobytes()
        error, message = refusal
        with pytest.raises(error) as raised:
            boards.legal_moves(players, out=out)
        assert str(raised.value) == LEGAL + "'out' " + message
        assert memoryview(out).tobytes() == before


# (method, arguments, what its out must be, its formats) for every method with an out
OUT_METHODS = [
    ("step", (1, 0, 0, 0, False), "1-D buffer of one-byte integers", "one-byte integers (format 'b' or 'B')"),
    ("step_actions", (1, 0), "1-D buffer of one-byte integers", "one-byte integers (format 'b' or 'B')"),
    ("legal_moves", (1,), "buffer of booleans shaped (n, 8, 8, 8)", "booleans (format '?', or 'b' or 'B')"),
    ("legal_actions", (1,), "buffer of booleans shaped (n, 513)", "booleans (format '?', or 'b' or 'B')"),
    ("observe", (1,), "buffer of float32 or booleans shaped (n, 4, 8, 8)",
     "float32 or booleans (format 'f', '?' or 'B')"),
    ("counts", (), "buffer of int32 shaped (n, 4)", "int32 (format 'i')"),
    ("can_change", (1,), "1-D buffer of booleans", "booleans (format '?', or 'b' or 'B')"),
    ("sample_actions", (1,), "1-D buffer of int16 values", "int16 values (format 'h')"),
    ("random_step", (1,), "1-D buffer of int16 values", "int16 values (format 'h')"),
]


@pytest.mark.parametrize("method, arguments, shaped, formats", OUT_METHODS)
@pytest.mark.parametrize("out, message", [
    ([0] * 4, "must be a writable {shaped}, not 'list'"),
    (bytes(4 * 513), "must be writable"),
    (np.zeros(4, np.float64), "must hold {formats}, not format 'd'"),
    (np.zeros(4, ">h"), "must hold {formats}, not format '>h'"),
])
def test_every_out_refuses_in_its_own_words(method, arguments, shaped, formats, out, message):
    boards = Boards(4, seed=5)
    np.asarray(boards)[:, 3, 3] = RED_FROG
    twin = boards.copy()
    with pytest.raises(TypeError) as raised:
        getattr(boards, method)(*arguments, out=out)
    assert str(raised.value) == f"Boards.{method}(): argument 'out' " + message.format(shaped=shaped, formats=formats)
    assert bytes(boards) == bytes(twin)
    # A refused draw takes no counter value.
    assert bytes(boards.sample_actions(1)) == bytes(twin.sample_actions(1))


STATE = bytes(np.random.default_rng(9).integers(0, 256, 2 * 64, dtype=np.uint8))


def strided(data, step):
    spread = np.zeros(step * len(data), np.uint8)
    spread[::step] = np.frombuffer(data, np.uint8)
    return spread[::step]


# (make(state, request) -> an exporter whose bytes in C order are `state`, marks)
STATES = [
    ("bytes", lambda s, r: s, ()),
    ("bytearray", lambda s, r: bytearray(s), ()),
    ("numpy strided", lambda s, r: strided(s, 3), ()),
    ("numpy negative strides", lambda s, r: np.frombuffer(s, np.uint8)[::-1].copy()[::-1], ()),
    ("numpy 3-D, columns reversed", lambda s, r: np.frombuffer(s, np.uint8).reshape(2, 8, 8)[..., ::-1].copy()[..., ::-1],
     ()),
    ("numpy int32", lambda s, r: np.frombuffer(s, np.int32), ()),
    ("memoryview cast to 'q'", lambda s, r: memoryview(bytearray(s)).cast("q"), ()),
    ("array.array('B')", lambda s, r: array.array("B", s), ()),
    ("mmap", lambda s, r: with_mmap(s), ()),
    ("PickleBuffer", lambda s, r: pickle.PickleBuffer(s), ()),
    ("ctypes c_uint8", lambda s, r: (ctypes.c_uint8 * len(s)).from_buffer_copy(s), ()),
    ("ctypes c_int64", lambda s, r: (ctypes.c_int64 * (len(s) // 8)).from_buffer_copy(s), ()),
    ("ctypes array of arrays", lambda s, r: (ctypes.c_uint8 * 8 * 8 * 2).from_buffer_copy(s), ()),
    ("NULL shape and strides", lambda s, r: raw(r, s, "B", 1, None, True), (EXT,)),
    ("NULL strides, (2, 64) of 'i'", lambda s, r: raw(r, bytearray(s), "i", 4, (2, 16), False), (EXT,)),
    ("__buffer__ of a NULL-strides view", lambda s, r: BufferMethod(raw(r, s, "B", 1, None, True)), (EXT,)),
]


@pytest.mark.parametrize("make", [pytest.param(m, id=i, marks=k) for i, m, k in STATES])
def test_setstate_of_every_exporter(request, make):
    boards = Boards(2)
    assert boards.__setstate__(make(STATE, request)) is None
    assert np.asarray(boards).tobytes() == STATE


def test_setstate_of_a_zero_stride_broadcast():
    boards = Boards(2)
    boards.__setstate__(np.broadcast_to(np.uint8(7), (128,)))
    assert (np.asarray(boards) == 7).all()


@pytest.mark.parametrize("state, message", [
    (np.zeros(127, np.uint8)[::-1], "the state must be 128 bytes (64 per board), not 127"),
    (np.zeros(16, np.int32)[::2], "the state must be 128 bytes (64 per board), not 32"),
    ((ctypes.c_int16 * 65)(), "the state must be 128 bytes (64 per board), not 130"),
])
def test_setstate_counts_the_bytes_of_the_items(state, message):
    boards = Boards(2)
    np.asarray(boards)[...] = 1
    with pytest.raises(ValueError) as raised:
        boards.__setstate__(state)
    assert str(raised.value) == "Boards.__setstate__(): " + message
    assert (np.asarray(boards) == 1).all()


@pytest.mark.parametrize("view", [
    pytest.param(lambda cells: cells, id="the cells"),
    pytest.param(lambda cells: cells[::-1], id="reversed"),
    pytest.param(lambda cells: cells.reshape(3, 8, 8)[::-1, :, ::-1], id="boards and columns reversed"),
])
def test_setstate_from_the_cells_themselves(view):
    boards = boards_with(random_cells(np.random.default_rng(1), 3))
    cells = np.asarray(boards).reshape(-1)
    state = view(cells)
    expected = state.tobytes()
    boards.__setstate__(state)
    assert np.asarray(boards).tobytes() == expected


OVERLAP_N = 600  # beyond the 256 boards that a kernel reads ahead at most


# The one move in each run of grows: from (4, 4) down-right, on a board of
# lily pads where a row, column or direction of 0 moves nothing.
MOVERS = range(36, OVERLAP_N - 48, 64)


def overlap_actions():
    """Actions where a status written early into a column changes what a
    later read of it sees: rows, columns and directions 1 to 7, players 1
    and 2, a few values out of range, and runs of whole blocks of sixteen
    grows (the kernel's check-only pass) broken by one move."""
    rng = np.random.default_rng(21)
    actions = np.empty((OVERLAP_N, 5), np.int64)
    actions[:, 0] = rng.choice([1, 2], OVERLAP_N)
    actions[:, 1:4] = rng.integers(1, 8, (OVERLAP_N, 3))
    bad = rng.choice(OVERLAP_N, 60, replace=False)
    actions[bad, rng.integers(0, 4, 60)] = rng.choice([0, 3, 8, 9], 60)
    actions[:, 4] = rng.integers(0, 2, OVERLAP_N)
    for mover in MOVERS:
        run = slice(mover - 36, mover + 12)
        actions[run, 0] = rng.choice([1, 2], 48)
        actions[run, 1:4] = rng.integers(1, 8, (48, 3))
        actions[run, 4] = 1
        actions[mover] = (1, 4, 4, 7, 0)
    return actions


def overlap_cells(seed):
    cells = random_cells(np.random.default_rng(seed), OVERLAP_N) % 4
    for mover in MOVERS:
        cells[mover] = LILY_PAD
        cells[mover, 4, 4] = RED_FROG
        cells[mover, 5, 5] = EMPTY
    return cells


def column_memory(actions, k, dtype):
    """Every column an int8 array of its own, column k of `dtype`."""
    columns = [np.ascontiguousarray(actions[:, i], np.int8) for i in range(5)]
    columns[k] = np.ascontiguousarray(actions[:, k], dtype)
    return columns


def straddling(column, out_first):
    """The column in an array of twice its bytes, and an out of as many bytes
    from byte `out_first` of it, half over the column's start (0) or end."""
    half = OVERLAP_N // 2
    memory = np.zeros(2 * OVERLAP_N, np.int8)
    column_first = half if out_first == 0 else 0
    memory[column_first:column_first + OVERLAP_N] = column
    return memory[column_first:column_first + OVERLAP_N], memory[out_first:out_first + OVERLAP_N]


# (type of the column, place(column) -> (the column to pass, an out over its bytes))
PLACEMENTS = {
    "equal to": (np.int8, lambda column: (column, column)),
    "reversed over": (np.uint8, lambda column: (column, column[::-1])),
    "inside": (np.int32, lambda column: (column, column.view(np.int8)[-OVERLAP_N - 3:-3])),
    "strided inside": (np.int16, lambda column: (column, column.view(np.int8)[::-2])),
    "straddling the start of": (np.int8, lambda column: straddling(column, 0)),
    "straddling the end of": (np.int8, lambda column: straddling(column, OVERLAP_N // 2)),
}


@pytest.mark.kernel_results
@pytest.mark.parametrize("argument", ["player", "row", "col", "dir", "grow"])
@pytest.mark.parametrize("placement", list(PLACEMENTS))
def test_step_out_over_an_input_column(argument, placement):
    k = ["player", "row", "col", "dir", "grow"].index(argument)
    dtype, place = PLACEMENTS[placement]
    actions = overlap_actions()
    columns = column_memory(actions, k, dtype)
    columns[k], out = place(columns[k])
    cells = overlap_cells(22)
    separate, overlapping = boards_with(cells), boards_with(cells)
    expected = bytes(separate.step(*[column.copy() for column in columns]))
    assert overlapping.step(*columns, out=out) is out
    assert out.tobytes() == expected
    assert np.array_equal(np.asarray(overlapping), np.asarray(separate))


@pytest.mark.kernel_results
def test_the_reproducer_of_out_over_the_player_column():
    n = 32
    boards = Boards(n)
    cells = np.asarray(boards)
    cells[:, 3, 3] = 0
    player = np.ones(n, np.int8)
    row = np.full(n, 3, np.int8)
    grow = np.ones(n, np.int8)
    grow[20] = 0
    boards.step(player, row, row.copy(), np.zeros(n, np.int8), grow, out=player)
    assert player.tolist() == [0] * n
    assert cells[20, 2, 3] == 0


@pytest.mark.kernel_results
@pytest.mark.parametrize("stride", [64, -64, 7])
def test_step_out_over_the_cells(stride):
    actions = overlap_actions()
    cells = overlap_cells(23)
    separate, overlapping = boards_with(cells), boards_with(cells)
    expected = bytes(separate.step(*actions.T))
    flat = np.asarray(overlapping).reshape(-1)
    out = flat[::stride][:OVERLAP_N]
    assert overlapping.step(*actions.T, out=out) is out
    # Every cell read as it was, then the statuses written over the cells that out covers.
    after = np.asarray(separate).reshape(-1).copy()
    after[::stride][:OVERLAP_N] = np.frombuffer(expected, np.uint8)
    assert out.tobytes() == expected
    assert np.array_equal(np.asarray(overlapping).reshape(-1), after)


@pytest.mark.kernel_results
@pytest.mark.parametrize("argument", ["player", "row", "col", "dir"])
def test_step_columns_read_from_the_cells_they_change(argument):
    k = ["player", "row", "col", "dir"].index(argument)
    actions = overlap_actions()
    cells = overlap_cells(24)  # the first boards hold the column: values 0 to 3
    separate, overlapping = boards_with(cells), boards_with(cells)
    columns = [actions[:, i] for i in range(5)]
    columns[k] = np.asarray(overlapping).reshape(-1)[:OVERLAP_N]
    expected = bytes(separate.step(*[np.array(column) for column in columns]))
    assert bytes(overlapping.step(*columns)) == expected
    assert np.array_equal(np.asarray(overlapping), np.asarray(separate))


@pytest.mark.kernel_results
@pytest.mark.parametrize("player_at", [0, 5, 512 * OVERLAP_N - OVERLAP_N])
def test_legal_moves_out_over_the_player_column(player_at):
    cells = overlap_cells(25)
    boards = boards_with(cells)
    players = np.random.default_rng(26).choice([1, 2], OVERLAP_N).astype(np.int8)
    expected = bytes(boards.legal_moves(players.copy()))
    out = np.zeros((OVERLAP_N, 8, 8, 8), np.int8)
    column = out.reshape(-1)[player_at:player_at + OVERLAP_N]
    column[...] = players
    assert boards.legal_moves(column, out=out) is out
    assert out.tobytes() == expected
    assert np.array_equal(np.asarray(boards), cells)



ALLOCATIONS = """
import ctypes, itertools, sys
import numpy as np
from quorvels_board import Boards

allocations = ctypes.CDLL(None).quorvels_heap_allocations
allocations.restype = ctypes.c_ulonglong
n = 100
boards = Boards(n)
np.asarray(boards)[:, 3, 3] = 0
memory = np.ones(6 * n, np.int8)
# Memoryviews made once: numpy's arrays allocate in their buffer exports.
columns = [memoryview(memory[i * n:(i + 1) * n]) for i in range(5)]
beside = memoryview(memory[5 * n:])        # the bytes right after the grow column
over = columns[2]                          # the col column itself

player, row, col, dir, grow = columns

def measure(out, count):
    before = allocations()
    for _ in itertools.repeat(None, count):
        boards.step(player, row, col, dir, grow, out=out)
    return allocations() - before

results = []
for out in (beside, over):
    measure(out, 10)
    results.append(measure(out, 400) - measure(out, 200))
print(*results, file=sys.stderr)
"""


@pytest.mark.testext
def test_only_an_out_that_overlaps_allocates(child):
    if "libasan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("the sanitizer runtime interposes malloc itself; counted in the normal build")
    counter = os.path.join(TESTEXT_DIR, "libmalloc_counter.so")
    result = child(ALLOCATIONS, env={"LD_PRELOAD": counter, "PYTHONMALLOC": "malloc"})
    assert result.returncode == 0, result
    # An out that ends where a column starts shares no byte with it: no allocation.
    # One over a column takes one buffer a call.
    assert result.stderr == b"0 200\n", result
