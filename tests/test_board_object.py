"""The Boards object: construction, the buffer export, render, repr, copies
and pickles, references and memory; and the module in child processes
(nothing on standard output, one interpreter)."""

from __future__ import annotations

import copy
import gc
import pickle
import sys

import numpy as np
import pytest

import quorvels_board
from board_cases import assert_no_references_kept, boards_with, random_actions, random_cells
from quorvels_board import Boards


def test_new_boards_are_empty_and_exported_as_bytes():
    boards = Boards(3)
    view = memoryview(boards)
    assert (view.format, view.itemsize, view.ndim, view.shape, view.strides) == ("B", 1, 3, (3, 8, 8), (64, 8, 1))
    assert (view.readonly, view.c_contiguous, view.nbytes) == (False, True, 3 * 64)
    assert bytes(view) == b"\x03" * (3 * 64)


def test_numpy_shares_the_memory_both_ways():
    boards = Boards(2)
    cells = np.asarray(boards)
    assert (cells.dtype, cells.shape, cells.flags.writeable) == (np.uint8, (2, 8, 8), True)
    cells[1, 3, 3] = quorvels_board.RED_FROG
    assert list(boards.step(1, 3, 3, 7, False)) == [0, 0]
    assert cells[1, 4, 4] == quorvels_board.RED_FROG
    assert np.asarray(boards)[1, 4, 4] == quorvels_board.RED_FROG


def test_an_export_keeps_the_boards_alive():
    boards = Boards(1000)
    cells = np.asarray(boards)
    view = memoryview(boards)
    del boards
    gc.collect()
    cells[-1, 7, 7] = 0
    assert view[999, 7, 7] == 0
    assert cells.base is not None


def test_simple_exports_are_flat_bytes():
    boards = Boards(2)
    assert bytes(boards) == b"\x03" * 128
    assert bytearray(boards) == bytearray(b"\x03" * 128)


@pytest.mark.parametrize("i, expected_board", [(0, 0), (2, 2), (-1, 2), (-3, 0)])
def test_render(i, expected_board):
    cells = np.full((3, 8, 8), 3, np.uint8)
    cells[expected_board, 0, :6] = [0, 1, 2, 3, 4, 255]
    cells[expected_board, 7, 7] = 1
    text = boards_with(cells).render(i)
    assert text == "RBo.??..\n" + "........\n" * 6 + ".......B"
    assert Boards(2).render() == "\n".join(["........"] * 8)


@pytest.mark.parametrize("i, error, message", [
    (3, ValueError, "Boards.render(): argument 'i' must be an integer from -3 to 2, not 3"),
    (-4, ValueError, "Boards.render(): argument 'i' must be an integer from -3 to 2, not -4"),
    (2**70, ValueError, "Boards.render(): argument 'i' must be an integer from -3 to 2, not " + str(2**70)),
    ("0", TypeError, "Boards.render(): argument 'i' must be an integer from -3 to 2, not 'str'"),
])
def test_render_refuses_other_indices(i, error, message):
    with pytest.raises(error) as raised:
        Boards(3).render(i)
    assert str(raised.value) == message


def test_repr_and_len():
    assert repr(Boards(7)) == "<quorvels_board.Boards n=7>"
    assert len(Boards(7)) == 7


@pytest.mark.parametrize("duplicate", [
    lambda b: b.copy(), copy.copy, copy.deepcopy,
    lambda b: pickle.loads(pickle.dumps(b)),
    lambda b: pickle.loads(pickle.dumps(b, protocol=0)),
    lambda b: pickle.loads(pickle.dumps(b, protocol=5)),
])
def test_copies_are_independent_with_the_same_cells(duplicate):
    cells = random_cells(np.random.default_rng(11), 50)
    boards = boards_with(cells)
    twin = duplicate(boards)
    assert type(twin) is Boards and twin is not boards and len(twin) == 50
    assert np.array_equal(np.asarray(twin), cells)
    np.asarray(twin)[...] = 0
    assert np.array_equal(np.asarray(boards), cells)


def test_setstate_checks_the_state():
    boards = Boards(2)
    with pytest.raises(ValueError) as raised:
        boards.__setstate__(b"\x00" * 127)
    assert str(raised.value) == "Boards.__setstate__(): the state must be 128 bytes (64 per board), not 127"
    with pytest.raises(TypeError) as raised:
        boards.__setstate__("x" * 128)
    assert str(raised.value) == "Boards.__setstate__(): the state must be a bytes-like object, not 'str'"
    assert bytes(boards) == b"\x03" * 128


def test_the_class_is_final_and_named_for_pickle():
    assert Boards.__module__ == "quorvels_board" and Boards.__qualname__ == "Boards"
    with pytest.raises(TypeError):
        type("Sub", (Boards,), {})


def test_no_references_are_kept_on_any_path():
    boards = boards_with(random_cells(np.random.default_rng(12), 10))
    actions = random_actions(np.random.default_rng(13), 10).astype(np.int64)
    columns = [np.ascontiguousarray(actions[:, i]) for i in range(5)]
    out = np.zeros(10, np.int8)
    mask = np.zeros((10, 8, 8, 8), bool)
    bad = np.zeros(9, np.int64)
    watched = [boards, out, mask, bad, *columns]

    def calls():
        boards.step(*columns)
        boards.step(*columns, out=out)
        boards.legal_moves(1, out=mask)
        boards.legal_moves(columns[0] % 2 + 1)
        boards.render(3)
        boards.copy()
        pickle.loads(pickle.dumps(boards))
        for failing in (lambda: boards.step(bad, 0, 0, 0, True), lambda: boards.step(*columns, out=bad),
                        lambda: boards.legal_moves(bad), lambda: boards.legal_moves(columns[0], out=mask)):
            with pytest.raises((TypeError, ValueError)):
                failing()

    assert_no_references_kept(calls, watched)


def test_nothing_is_written_to_standard_output(child):
    result = child("""
        import numpy as np, quorvels_board
        boards = quorvels_board.Boards(5000)
        np.asarray(boards)[:, 3, 3] = 0
        for grow in (False, True):
            boards.step(1, 3, 3, 0, grow)
            boards.step(7, 3, 3, 0, grow)
        boards.legal_moves(1)
        boards.render()
        try:
            boards.legal_moves(3)
        except ValueError:
            pass
    """)
    assert (result.returncode, result.stdout, result.stderr) == (0, b"", b""), result


def test_a_subinterpreter_is_refused_and_the_main_one_keeps_working(child):
    result = child("""
        import os, _testcapi, quorvels_board
        code = (
            "import os\\n"
            "try:\\n"
            "    import quorvels_board\\n"
            "except ImportError as error:\\n"
            "    os.write(1, ('ImportError: ' + str(error) + '\\\\n').encode())\\n"
        )
        assert _testcapi.run_in_subinterp(code) == 0
        quorvels_board.Boards(2).step(1, 0, 0, 0, True)
        os.write(1, b"main ok\\n")
    """)
    assert result.returncode == 0, result
    assert result.stdout == b"ImportError: quorvels_board does not support subinterpreters\nmain ok\n", result


def test_importing_again_gives_the_same_module(child):
    result = child("""
        import sys, quorvels_board
        first = quorvels_board
        del sys.modules["quorvels_board"]
        import quorvels_board
        assert quorvels_board is first
        assert quorvels_board.Boards is first.Boards
    """)
    assert result.returncode == 0, result
