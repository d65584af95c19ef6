"""The grow and move rules and the argument checks of a step.

Boards are given by their cells that are not Empty, {(row, col): cell}.
"""

import pytest

from durations import is_elapsed_line
from packet_child import packets_of, run_packet_child

pytestmark = pytest.mark.testext

RED, BLUE, PAD, EMPTY = 0, 1, 2, 3


def board(cells: dict) -> bytes:
    grid = bytearray([EMPTY] * 64)
    for (row, col), cell in cells.items():
        grid[8 * row + col] = cell
    return bytes(grid)


def shown(grid: bytes) -> dict:
    """The cells that are not Empty, to show a failing comparison readably."""
    return {(i // 8, i % 8): cell for i, cell in enumerate(grid) if cell != EMPTY}


def around(row: int, col: int) -> dict:
    """Lily pads on the on-board neighbours of (row, col)."""
    return {
        (row + dr, col + dc): PAD
        for dr in (-1, 0, 1)
        for dc in (-1, 0, 1)
        if (dr, dc) != (0, 0) and 0 <= row + dr < 8 and 0 <= col + dc < 8
    }


def rows(*values: list) -> dict:
    return {(r, c): cell for r, row in enumerate(values) for c, cell in enumerate(row) if cell != EMPTY}


GROW_CASES = {
    "one frog": ({(3, 3): RED}, 1, {**around(3, 3), (3, 3): RED}),
    "corner": ({(0, 0): BLUE}, 2, {(0, 0): BLUE, (0, 1): PAD, (1, 0): PAD, (1, 1): PAD}),
    "right-hand edge does not wrap": (
        {(2, 7): RED}, 1, {(2, 7): RED, (1, 6): PAD, (1, 7): PAD, (2, 6): PAD, (3, 6): PAD, (3, 7): PAD}),
    "last cell of a row is no neighbour of the next row's first": (
        {(0, 7): RED}, 1, {(0, 7): RED, (0, 6): PAD, (1, 6): PAD, (1, 7): PAD}),
    "first cell of a row is no neighbour of the previous row's last": (
        {(1, 0): BLUE}, 2, {**around(1, 0), (1, 0): BLUE}),
    "bottom row does not wrap to the top": ({(7, 4): RED}, 1, {**around(7, 4), (7, 4): RED}),
    "side by side: the later frog is covered first": (
        {(3, 3): RED, (3, 4): RED}, 1, {**around(3, 3), (3, 3): RED}),
    "one above the other": ({(3, 3): RED, (4, 3): RED}, 1, {**around(3, 3), (3, 3): RED}),
    "two rows apart: both grow": (
        {(3, 3): RED, (5, 3): RED}, 1, {**around(3, 3), **around(5, 3), (3, 3): RED, (5, 3): RED}),
    "a line of four": (
        {(0, 0): RED, (0, 1): RED, (0, 2): RED, (0, 3): RED},
        1,
        rows([0, 2, 0, 2, 3, 3, 3, 3], [2, 2, 2, 2, 3, 3, 3, 3]),
    ),
    "opponent after the grower is covered": (
        {(3, 3): RED, (3, 4): BLUE}, 1, {**around(3, 3), (3, 3): RED}),
    "opponent before the grower is covered": (
        {(3, 3): BLUE, (3, 4): RED}, 1, {**around(3, 4), (3, 4): RED}),
    "opponent frogs never grow": ({(5, 5): BLUE, (0, 0): PAD}, 1, {(5, 5): BLUE, (0, 0): PAD}),
    "no frogs": ({}, 2, {}),
}


@pytest.mark.parametrize(("before", "player", "after"), GROW_CASES.values(), ids=GROW_CASES.keys())
def test_grow(testext, before, player, after):
    assert shown(testext.grow(board(before), player)) == after


def test_two_rows_apart_cover_thirteen_cells(testext):
    grown = testext.grow(board({(3, 3): RED, (5, 3): RED}), 1)
    assert grown.count(PAD) == 13


@pytest.mark.parametrize(
    ("dir", "target"),
    [(0, (2, 3)), (1, (4, 3)), (2, (3, 2)), (3, (3, 4)), (4, (2, 2)), (5, (2, 4)), (6, (4, 2)), (7, (4, 4))],
)
def test_move_in_each_direction(testext, dir, target):
    moved = testext.move(board({(3, 3): RED}), 1, 3, 3, dir)
    assert shown(moved) == {(3, 3): RED, target: RED}


MOVE_CASES = {
    **{
        f"top-left corner, dir {dir}": ({(0, 0): RED}, 1, 0, 0, dir, {(0, 0): RED, **extra})
        for dir, extra in [(0, {}), (1, {(1, 0): RED}), (2, {}), (3, {(0, 1): RED}), (4, {}), (5, {}), (6, {}),
                           (7, {(1, 1): RED})]
    },
    **{
        f"bottom-right corner, dir {dir}": ({(7, 7): BLUE}, 2, 7, 7, dir, {(7, 7): BLUE, **extra})
        for dir, extra in [(0, {(6, 7): BLUE}), (1, {}), (2, {(7, 6): BLUE}), (3, {}), (4, {(6, 6): BLUE}),
                           (5, {}), (6, {}), (7, {})]
    },
    "right off the end of a row does not wrap": ({(0, 7): RED}, 1, 0, 7, 3, {(0, 7): RED}),
    "left off the start of a row does not wrap": ({(1, 0): RED}, 1, 1, 0, 2, {(1, 0): RED}),
    "target a lily pad": ({(3, 3): RED, (2, 3): PAD}, 1, 3, 3, 0, {(3, 3): RED, (2, 3): PAD}),
    "target an own frog": ({(3, 3): RED, (2, 3): RED}, 1, 3, 3, 0, {(3, 3): RED, (2, 3): RED}),
    "target an opponent's frog": ({(3, 3): RED, (2, 3): BLUE}, 1, 3, 3, 0, {(3, 3): RED, (2, 3): BLUE}),
    "no frog at the source": ({(4, 4): RED}, 1, 3, 3, 0, {(4, 4): RED}),
    "opponent's frog at the source": ({(3, 3): RED}, 2, 3, 3, 0, {(3, 3): RED}),
    "lily pad at the source": ({(3, 3): PAD}, 1, 3, 3, 0, {(3, 3): PAD}),
}


@pytest.mark.parametrize(("before", "player", "row", "col", "dir", "after"), MOVE_CASES.values(),
                         ids=MOVE_CASES.keys())
def test_move(testext, before, player, row, col, dir, after):
    assert shown(testext.move(board(before), player, row, col, dir)) == after


CHECK_ORDER = [
    ((0, 0, 0, 0, False), "player not in range"),
    ((3, 0, 0, 0, False), "player not in range"),
    ((-1, 0, 0, 0, False), "player not in range"),
    ((127, 0, 0, 0, True), "player not in range"),
    ((1, 8, 0, 0, False), "row not in range"),
    ((1, -1, 0, 0, False), "row not in range"),
    ((2, 0, 8, 0, False), "col not in range"),
    ((2, 0, -128, 0, True), "col not in range"),
    ((1, 0, 0, -3, False), "dir not in range"),
    ((1, 0, 0, 8, True), "dir not in range"),
    ((1, -128, 0, 0, False), "row not in range"),
    ((1, 127, 0, 0, True), "row not in range"),
    ((1, 0, 0, -128, False), "dir not in range"),
    ((1, 0, 0, 127, True), "dir not in range"),
    ((1, 8, 8, 8, True), "row not in range"),
    ((1, 0, 8, 8, False), "col not in range"),
    ((5, 9, 9, 9, True), "player not in range"),
]


FROGS = board({(0, 0): RED, (3, 3): BLUE, (0, 1): PAD})


@pytest.mark.parametrize(("args", "message"), CHECK_ORDER)
def test_step_rejects_in_check_order(testext, args, message):
    cells = bytearray(FROGS)
    assert testext.step(cells, *args) == message
    assert cells == FROGS


APPLIED = {
    "grow on a new board": ({}, (1, 0, 0, 0, True), {}),
    "move on a new board": ({}, (2, 3, 4, 7, False), {}),
    "grow ignores row, col and dir": ({(5, 5): BLUE}, (2, 0, 0, 0, True), {**around(5, 5), (5, 5): BLUE}),
    "grow ignores them wherever they point": ({(5, 5): BLUE}, (2, 7, 0, 7, True), {**around(5, 5), (5, 5): BLUE}),
    "move": ({(3, 3): RED}, (1, 3, 3, 0, False), {(3, 3): RED, (2, 3): RED}),
    "move of the opponent's frog changes nothing": ({(3, 3): RED}, (2, 3, 3, 0, False), {(3, 3): RED}),
    "move off the board changes nothing": ({(0, 0): RED}, (1, 0, 0, 0, False), {(0, 0): RED}),
    "move onto a lily pad changes nothing": ({(3, 3): RED, (2, 3): PAD}, (1, 3, 3, 0, False), {(3, 3): RED, (2, 3): PAD}),
    "move onto a frog changes nothing": ({(3, 3): RED, (2, 3): BLUE}, (1, 3, 3, 0, False), {(3, 3): RED, (2, 3): BLUE}),
    "move from an empty cell changes nothing": ({(2, 3): RED}, (1, 3, 3, 0, False), {(2, 3): RED}),
}


def test_step_writes_one_line_per_applied_action_and_none_per_rejected(child):
    result, outcome = run_packet_child(
        child,
        """
        def run(cells, args):
            grid = bytearray.fromhex(cells)
            message = t.step(grid, *args)
            return [message, grid.hex(), packets()]

        report({
            "rejected": [run(frogs, args) for args in rejected],
            "applied": [run(cells, args) for cells, args in applied],
        })
        """,
        frogs=FROGS.hex(),
        rejected=[args for args, _ in CHECK_ORDER],
        applied=[(board(before).hex(), args) for before, args, _ in APPLIED.values()],
    )
    assert result.returncode == 0, result
    assert outcome["rejected"] == [[message, FROGS.hex(), []] for _, message in CHECK_ORDER]
    for name, (message, cells, written) in zip(APPLIED, outcome["applied"], strict=True):
        assert message is None, name
        assert shown(bytes.fromhex(cells)) == APPLIED[name][2], name
        (line,) = packets_of(written)
        assert is_elapsed_line(line), (name, line)
