"""The numpy references of benchmarks/ against a one-board model, and against quorvels_board.

The benchmark's ratios mean something only if its numpy references do the
module's work exactly. They are held here against a plain one-board model
written straight from the rules (the same tables of cases as the game rules
use, then random boards of every cell byte), and, once quorvels_board is
installed, against the module itself.
"""

from __future__ import annotations

import importlib.util
import os

import pytest

from test_game_rules import APPLIED, CHECK_ORDER, GROW_CASES, MOVE_CASES, board

np = pytest.importorskip("numpy")

RED, BLUE, PAD, EMPTY = 0, 1, 2, 3
DIRECTIONS = ((-1, 0), (1, 0), (0, -1), (0, 1), (-1, -1), (-1, 1), (1, -1), (1, 1))
STATUS = {"player not in range": 1, "row not in range": 2, "col not in range": 3, "dir not in range": 4}


def _load_reference():
    path = os.path.join(os.path.dirname(__file__), os.pardir, "benchmarks", "board_reference.py")
    found = importlib.util.spec_from_file_location("board_reference", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


reference = _load_reference()


# --- the one-board model -----------------------------------------------------

def model_step(cells: bytearray, player: int, row: int, col: int, dir: int, grow: bool) -> int:
    if player not in (1, 2):
        return 1
    for status, value in ((2, row), (3, col), (4, dir)):
        if not 0 <= value <= 7:
            return status
    frog = player - 1
    if grow:
        for i in range(8):
            for j in range(8):
                if cells[8 * i + j] != frog:
                    continue
                for di in (-1, 0, 1):
                    for dj in (-1, 0, 1):
                        if (di, dj) != (0, 0) and 0 <= i + di < 8 and 0 <= j + dj < 8:
                            cells[8 * (i + di) + j + dj] = PAD
        return 0
    dr, dc = DIRECTIONS[dir]
    target_row, target_col = row + dr, col + dc
    if (cells[8 * row + col] == frog and 0 <= target_row < 8 and 0 <= target_col < 8
            and cells[8 * target_row + target_col] == EMPTY):
        cells[8 * target_row + target_col] = frog
    return 0


def model_legal_moves(cells: bytes, player: int) -> list[bool]:
    """Indexed 64 * row + 8 * col + dir: true where that move changes the board."""
    legal = []
    for row in range(8):
        for col in range(8):
            for dir in range(8):
                after = bytearray(cells)
                model_step(after, player, row, col, dir, False)
                legal.append(after != cells)
    return legal


# --- runners: one action on one board, through each implementation -----------

def run_model(cells: bytes, action: tuple) -> tuple[int, bytes]:
    grid = bytearray(cells)
    return model_step(grid, *action), bytes(grid)


def run_reference(cells: bytes, action: tuple) -> tuple[int, bytes]:
    # The board sits between two others that must stay as they are.
    batch = np.full((3, 8, 8), 7, dtype=np.uint8)
    batch[1] = np.frombuffer(cells, dtype=np.uint8).reshape(8, 8)
    noop = (0, 0, 0, 0, False)
    actions = np.array([noop, action, noop], dtype=np.int64)
    status = reference.step(batch, *actions.T)
    assert status.dtype == np.int8
    assert (batch[[0, 2]] == 7).all() and list(status[[0, 2]]) == [1, 1]
    return int(status[1]), batch[1].tobytes()


@pytest.fixture(scope="module")
def quorvels_board():
    try:
        import quorvels_board
    except ModuleNotFoundError:
        pytest.skip("quorvels_board is not installed")
    return quorvels_board


def run_module(cells: bytes, action: tuple) -> tuple[int, bytes]:
    import quorvels_board

    boards = quorvels_board.Boards(1)
    np.asarray(boards)[0] = np.frombuffer(cells, dtype=np.uint8).reshape(8, 8)
    status = np.asarray(boards.step(*action))
    return int(status[0]), np.asarray(boards)[0].tobytes()


RUNNERS = {"model": run_model, "reference": run_reference, "module": run_module}


@pytest.fixture(params=[pytest.param(name, marks=pytest.mark.kernel_results) if name == "module" else name
                        for name in RUNNERS])
def run(request):
    if request.param == "module":
        request.getfixturevalue("quorvels_board")
    return RUNNERS[request.param]


def around(row: int, col: int) -> dict:
    return {(row + dr, col + dc): PAD for dr, dc in DIRECTIONS if 0 <= row + dr < 8 and 0 <= col + dc < 8}


# Cell bytes other than 0 to 3: neither a frog nor empty.
ODD_BYTE_CASES = {
    "an odd byte blocks a move": ({(3, 3): RED, (2, 3): 4}, (1, 3, 3, 0, False), {(3, 3): RED, (2, 3): 4}),
    "255 blocks a move": ({(3, 3): BLUE, (4, 4): 255}, (2, 3, 3, 7, False), {(3, 3): BLUE, (4, 4): 255}),
    "an odd byte does not move": ({(3, 3): 200}, (1, 3, 3, 0, False), {(3, 3): 200}),
    "an odd byte does not grow": ({(3, 3): 4, (0, 0): 255}, (1, 0, 0, 0, True), {(3, 3): 4, (0, 0): 255}),
    "odd bytes covered become lily pads": (
        {(3, 3): RED, (3, 4): 4, (2, 2): 255, (4, 4): 128, (5, 5): 9},
        (1, 0, 0, 0, True), {**around(3, 3), (3, 3): RED, (5, 5): 9}),
    "an odd byte does not stop a later frog from growing": (
        {(3, 3): 77, (3, 4): BLUE}, (2, 0, 0, 0, True), {**around(3, 4), (3, 4): BLUE}),
}


def shown(grid: bytes) -> dict:
    return {(i // 8, i % 8): cell for i, cell in enumerate(grid) if cell != EMPTY}


def applied_cases() -> dict:
    cases = {f"grow: {name}": (before, (player, 0, 0, 0, True), after)
             for name, (before, player, after) in GROW_CASES.items()}
    cases.update({f"move: {name}": (before, (player, row, col, dir, False), after)
                  for name, (before, player, row, col, dir, after) in MOVE_CASES.items()})
    cases.update(APPLIED)
    cases.update(ODD_BYTE_CASES)
    return cases


APPLIED_CASES = applied_cases()


@pytest.mark.parametrize(("before", "action", "after"), APPLIED_CASES.values(), ids=APPLIED_CASES.keys())
def test_applied_actions(run, before, action, after):
    status, cells = run(board(before), action)
    assert (status, shown(cells)) == (0, after)


FROGS = {(0, 0): RED, (0, 1): BLUE, (3, 3): BLUE, (5, 5): RED, (6, 6): 200}
REJECTED = [(args, STATUS[message]) for args, message in CHECK_ORDER] + [
    ((300, 0, 0, 0, True), 1),
    ((1, 0, 0, 300, False), 4),
    ((2, -300, 0, 0, False), 2),
    ((1, 0, 1 << 40, 0, True), 3),
]


@pytest.mark.parametrize(("action", "status"), REJECTED)
def test_rejected_actions_leave_the_board(run, action, status):
    assert run(board(FROGS), action) == (status, board(FROGS))


# --- random boards: the batched references against the model ------------------

CELL_MIXES = {
    "sparse": ([RED, BLUE, PAD, EMPTY], [0.06, 0.06, 0.08, 0.80]),
    "dense": ([RED, BLUE, PAD, EMPTY], [0.35, 0.35, 0.10, 0.20]),
    "every byte": (list(range(256)), [0.25, 0.25, 0.05, 0.25] + [0.2 / 252] * 252),
}


def random_boards(rng, n: int, mix: str) -> np.ndarray:
    codes, weights = CELL_MIXES[mix]
    return rng.choice(np.array(codes, dtype=np.uint8), size=(n, 8, 8), p=weights)


def random_actions(rng, n: int, kind: str) -> np.ndarray:
    """An (n, 5) int64 array of (player, row, col, dir, grow); out-of-range values for kind "failing"."""
    actions = np.empty((n, 5), dtype=np.int64)
    actions[:, 0] = rng.integers(1, 3, n)
    actions[:, 1:4] = rng.integers(0, 8, (n, 3))
    actions[:, 4] = {"moves": 0, "grows": 1}.get(kind, 0)
    if kind in ("mixed", "failing"):
        actions[:, 4] = rng.integers(0, 2, n) * rng.choice([1, 2, 255], n)  # any non-zero value grows
    if kind == "failing":
        wild = np.array([-(1 << 40), -129, -1, 0, 3, 8, 9, 127, 128, 300], dtype=np.int64)
        for column in range(4):
            spoilt = rng.random(n) < 0.15
            actions[spoilt, column] = rng.choice(wild, spoilt.sum())
    return actions


def plant_sources(rng, cells: np.ndarray, actions: np.ndarray) -> None:
    """Puts the acting player's frog at the source of about half the actions, so that many moves apply."""
    chosen = np.flatnonzero((rng.random(len(cells)) < 0.5) & np.isin(actions[:, 0], [1, 2])
                            & (actions[:, 1:3] >= 0).all(axis=1) & (actions[:, 1:3] <= 7).all(axis=1))
    cells[chosen, actions[chosen, 1], actions[chosen, 2]] = actions[chosen, 0] - 1


def model_batch(cells: np.ndarray, actions: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    after = cells.copy()
    status = np.empty(len(cells), dtype=np.int8)
    for i, action in enumerate(actions.tolist()):
        grid = bytearray(after[i].tobytes())
        status[i] = model_step(grid, *action[:4], bool(action[4]))
        after[i] = np.frombuffer(bytes(grid), dtype=np.uint8).reshape(8, 8)
    return status, after


KINDS = ["moves", "grows", "mixed", "failing"]


@pytest.mark.parametrize("mix", CELL_MIXES)
@pytest.mark.parametrize("kind", KINDS)
def test_reference_step_agrees_with_the_model(mix, kind):
    rng = np.random.default_rng([KINDS.index(kind), list(CELL_MIXES).index(mix)])
    cells = random_boards(rng, 1500, mix)
    actions = random_actions(rng, len(cells), kind)
    plant_sources(rng, cells, actions)
    expected_status, expected_cells = model_batch(cells, actions)
    # The columns of one (n, 5) array are strided, as a training loop passes them.
    batch = cells.copy()
    status = reference.step(batch, *actions.T)
    changed = (expected_cells != cells).any(axis=(1, 2))
    assert changed.sum() >= 150
    np.testing.assert_array_equal(status, expected_status)
    np.testing.assert_array_equal(batch, expected_cells)


@pytest.mark.parametrize("mix", CELL_MIXES)
def test_reference_legal_moves_agrees_with_the_model(mix):
    rng = np.random.default_rng(10 + list(CELL_MIXES).index(mix))
    cells = random_boards(rng, 60, mix)
    player = rng.integers(1, 3, len(cells))
    expected = np.array([model_legal_moves(grid.tobytes(), p) for grid, p in zip(cells, player.tolist())])
    mask = reference.legal_moves(cells, player)
    assert mask.dtype == np.bool_ and mask.shape == (60, 8, 8, 8)
    assert expected.any()
    np.testing.assert_array_equal(mask.reshape(60, 512), expected)
    # One player for every board, into a given array that held something else.
    out = np.ones((60, 8, 8, 8), dtype=bool)
    assert reference.legal_moves(cells, 2, out=out) is out
    np.testing.assert_array_equal(out.reshape(60, 512),
                                  [model_legal_moves(grid.tobytes(), 2) for grid in cells])


def model_observation(cells: bytes, player: int) -> tuple[list[list[float]], list[int], bool]:
    """The planes (own frogs, other frogs, lily pads, empty), the counts of
    codes 0 to 3, and whether a move or the grow of `player` changes the board."""
    codes = (player - 1, 2 - player, PAD, EMPTY)
    planes = [[1.0 if cell == code else 0.0 for cell in cells] for code in codes]
    counts = [cells.count(code) for code in range(4)]
    grown = bytearray(cells)
    model_step(grown, player, 0, 0, 0, True)
    return planes, counts, grown != cells or any(model_legal_moves(cells, player))


def grown_boards(rng, cells: np.ndarray, player: np.ndarray) -> np.ndarray:
    """The boards after the player's grow, which leaves nothing for them to
    change; half of them with one cell then set to any byte."""
    after = cells.copy()
    for i, p in enumerate(player.tolist()):
        grid = bytearray(after[i].tobytes())
        model_step(grid, p, 0, 0, 0, True)
        after[i] = np.frombuffer(bytes(grid), dtype=np.uint8).reshape(8, 8)
    poked = np.flatnonzero(rng.random(len(after)) < 0.5)
    after[poked, rng.integers(0, 8, poked.size), rng.integers(0, 8, poked.size)] = rng.integers(0, 256, poked.size)
    return after


@pytest.mark.parametrize("mix", CELL_MIXES)
def test_reference_observations_agree_with_the_model(mix):
    rng = np.random.default_rng(30 + list(CELL_MIXES).index(mix))
    player = rng.integers(1, 3, 80)
    cells = random_boards(rng, 80, mix)
    cells[40:] = grown_boards(rng, cells[40:], player[40:])
    expected = [model_observation(grid.tobytes(), p) for grid, p in zip(cells, player.tolist())]
    planes = reference.observe(cells, player)
    assert planes.dtype == np.float32 and planes.shape == (80, 4, 8, 8)
    np.testing.assert_array_equal(planes.reshape(80, 4, 64), [planes for planes, _, _ in expected])
    np.testing.assert_array_equal(reference.counts(cells), [counts for _, counts, _ in expected])
    changeable = reference.can_change(cells, player)
    assert changeable.dtype == np.bool_
    np.testing.assert_array_equal(changeable, [change for _, _, change in expected])
    assert 5 < changeable.sum() < 75
    # One player for every board, into given arrays.
    out = np.ones(80, dtype=bool)
    assert reference.can_change(cells, 2, out=out) is out
    np.testing.assert_array_equal(out, [model_observation(grid.tobytes(), 2)[2] for grid in cells])


def test_reference_scalars_act_as_columns():
    rng = np.random.default_rng(20)
    cells = random_boards(rng, 400, "dense")
    by_scalar, by_column = cells.copy(), cells.copy()
    n = len(cells)
    for action in [(1, 3, 3, 0, False), (2, 0, 0, 0, True), (2, 4, 5, 9, False)]:
        status = reference.step(by_scalar, *action)
        columns = [np.full(n, value, dtype=np.int64) for value in action]
        np.testing.assert_array_equal(status, reference.step(by_column, *columns))
        np.testing.assert_array_equal(by_scalar, by_column)
    assert (by_scalar != cells).any()


# --- the references against quorvels_board ------------------------------------

@pytest.mark.kernel_results
@pytest.mark.parametrize("mix", CELL_MIXES)
@pytest.mark.parametrize("kind", KINDS)
def test_module_step_agrees_with_the_reference(quorvels_board, mix, kind):
    rng = np.random.default_rng([100 + KINDS.index(kind), list(CELL_MIXES).index(mix)])
    # More than one batch at which the module gives up the interpreter lock.
    cells = random_boards(rng, 20_000, mix)
    actions = random_actions(rng, len(cells), kind)
    plant_sources(rng, cells, actions)
    boards = quorvels_board.Boards(len(cells))
    np.asarray(boards)[...] = cells
    expected_cells = cells.copy()
    expected_status = reference.step(expected_cells, *actions.T)
    status = np.asarray(boards.step(*actions.T))
    np.testing.assert_array_equal(status, expected_status)
    np.testing.assert_array_equal(np.asarray(boards), expected_cells)


@pytest.mark.kernel_results
@pytest.mark.parametrize("mix", CELL_MIXES)
def test_module_legal_moves_agrees_with_the_reference(quorvels_board, mix):
    rng = np.random.default_rng(200 + list(CELL_MIXES).index(mix))
    cells = random_boards(rng, 5000, mix)
    player = rng.integers(1, 3, len(cells))
    boards = quorvels_board.Boards(len(cells))
    np.asarray(boards)[...] = cells
    np.testing.assert_array_equal(np.asarray(boards.legal_moves(player)), reference.legal_moves(cells, player))
    np.testing.assert_array_equal(np.asarray(boards.legal_moves(1)), reference.legal_moves(cells, 1))


@pytest.mark.kernel_results
@pytest.mark.parametrize("mix", CELL_MIXES)
def test_module_observations_agree_with_the_reference(quorvels_board, mix):
    rng = np.random.default_rng(300 + list(CELL_MIXES).index(mix))
    cells = random_boards(rng, 5000, mix)
    player = rng.integers(1, 3, len(cells))
    boards = quorvels_board.Boards(len(cells))
    np.asarray(boards)[...] = cells
    np.testing.assert_array_equal(np.asarray(boards.observe(player)), reference.observe(cells, player))
    np.testing.assert_array_equal(np.asarray(boards.counts()), reference.counts(cells))
    np.testing.assert_array_equal(np.asarray(boards.can_change(player)), reference.can_change(cells, player))
    np.testing.assert_array_equal(np.asarray(boards.can_change(1)), reference.can_change(cells, 1))
