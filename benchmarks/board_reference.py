"""The rules of quorvels_board written with numpy array operations.

This is what a training script would write without the module: every
function works on a whole batch of boards at once, a `(n, 8, 8)` uint8 array
changed in place, and no Python loop runs over the boards. The only Python
loops run over the eight rows of the grow sweep and the eight directions of
the move mask, each a handful of array operations across all boards.
Boards are turned into 64-bit masks (one per board) where that saves passes
over the cells.

The semantics are the module's exactly, so the benchmark compares equal
work and tests/test_board_reference.py can hold the two against each other.
"""

from __future__ import annotations

import numpy as np

RED_FROG, BLUE_FROG, LILY_PAD, EMPTY = 0, 1, 2, 3

# (row offset, column offset) of the direction codes 0 to 7.
DIRECTIONS = ((-1, 0), (1, 0), (0, -1), (0, 1), (-1, -1), (-1, 1), (1, -1), (1, 1))
_ROW_OFFSET = np.array([d[0] for d in DIRECTIONS], dtype=np.int64)
_COL_OFFSET = np.array([d[1] for d in DIRECTIONS], dtype=np.int64)


def _greedy_row_table() -> np.ndarray:
    """For each set of candidate columns (bit j is column j), the ones that grow.

    Within a row the sweep goes left to right and a frog that grew covers its
    right-hand neighbour before its visit, so a run of candidates grows at
    its first, third, fifth... cell. 256 entries cover every row.
    """
    table = np.zeros(256, dtype=np.uint8)
    for candidates in range(256):
        grown = 0
        for column in range(8):
            if candidates >> column & 1 and not (grown << 1) >> column & 1:
                grown |= 1 << column
        table[candidates] = grown
    return table


_GROWS_IN_ROW = _greedy_row_table()


def _column(value, n: int, name: str) -> np.ndarray:
    array = np.asarray(value)
    if array.ndim == 0:
        return np.broadcast_to(array.astype(np.int64), (n,))
    if array.shape != (n,):
        raise ValueError(f"{name}: expected {n} values, got shape {array.shape}")
    return array


def statuses(player, row, col, dir) -> np.ndarray:
    """0 where every check passes, else 1 to 4 for the first failing one (player, row, col, dir)."""
    checks = [(player != 1) & (player != 2), (row < 0) | (row > 7), (col < 0) | (col > 7), (dir < 0) | (dir > 7)]
    return np.select(checks, [np.int8(1), np.int8(2), np.int8(3), np.int8(4)], np.int8(0)).astype(np.int8, copy=False)


def _frog_codes(player: np.ndarray) -> np.ndarray:
    return (player - 1).astype(np.uint8)


def move(cells: np.ndarray, player, row, col, dir) -> None:
    """The move on every board, all arguments already in range (1-D, one per board)."""
    n = cells.shape[0]
    flat = cells.reshape(-1)  # a view: `cells` is C-contiguous
    frog = _frog_codes(player)
    target_row = row + _ROW_OFFSET[dir]
    target_col = col + _COL_OFFSET[dir]
    on_board = (target_row >= 0) & (target_row <= 7) & (target_col >= 0) & (target_col <= 7)
    base = np.arange(n, dtype=np.int64) * 64
    source = base + row * 8 + col
    # Off-board targets read some cell of their own board; on_board masks them out.
    target = base + (target_row & 7) * 8 + (target_col & 7)
    moves = on_board & (flat[source] == frog) & (flat[target] == EMPTY)
    flat[target[moves]] = frog[moves]


def _bitboards(mask: np.ndarray) -> np.ndarray:
    """A (n, 8, 8) bool array as n 64-bit masks: bit 8 * row + col, byte `row` holding row `row`."""
    return np.packbits(mask.reshape(-1), bitorder="little").view("<u8")


_NOT_FIRST_COLUMN = np.uint64(sum(1 << (8 * i + j) for i in range(8) for j in range(1, 8)))
_NOT_LAST_COLUMN = np.uint64(sum(1 << (8 * i + j) for i in range(8) for j in range(7)))
_LILY_PADS = np.uint64(int.from_bytes(bytes([LILY_PAD] * 8), "little"))


def grow(cells: np.ndarray, player) -> None:
    """The grow sweep on every board (player 1 or 2 per board); `cells` C-contiguous.

    A frog grows when it still holds its code at its visit: when no own frog
    before it in row-major order (the three cells above, the one to the left)
    has grown. Rows are settled top to bottom as bit masks, eight columns to a
    byte; the frogs that grew are then never neighbours, so the cells to
    cover are their neighbourhoods less the frogs themselves.
    """
    n = cells.shape[0]
    own_rows = _bitboards(cells == _frog_codes(player)[:, None, None]).view(np.uint8).reshape(n, 8).T.copy()
    grown_rows = np.empty((8, n), dtype=np.uint8)
    above = np.zeros(n, dtype=np.uint8)
    for i in range(8):
        candidates = own_rows[i] & ~(above | (above << 1) | (above >> 1))
        above = grown_rows[i] = np.take(_GROWS_IN_ROW, candidates)
    grown = grown_rows.T.copy().view("<u8").reshape(n)
    across = grown | ((grown << np.uint64(1)) & _NOT_FIRST_COLUMN) | ((grown >> np.uint64(1)) & _NOT_LAST_COLUMN)
    covered = (across | (across << np.uint64(8)) | (across >> np.uint64(8))) & ~grown
    # Eight cells to a word: each covered cell's byte becomes LILY_PAD, the others stay.
    covered_bytes = np.unpackbits(covered.view(np.uint8), bitorder="little").view(np.uint64)
    covered_bytes *= np.uint64(0xFF)
    words = cells.reshape(-1).view(np.uint64)
    words ^= (words ^ _LILY_PADS) & covered_bytes


def step(cells: np.ndarray, player, row, col, dir, grow_flag, out: np.ndarray | None = None) -> np.ndarray:
    """Applies action i to board i; returns the int8 statuses. Failed boards are untouched."""
    if not cells.flags.c_contiguous:
        raise ValueError("cells: expected a C-contiguous (n, 8, 8) array")
    n = cells.shape[0]
    player, row, col, dir = (_column(v, n, name) for v, name in
                             ((player, "player"), (row, "row"), (col, "col"), (dir, "dir")))
    growing = _column(grow_flag, n, "grow") != 0
    result = statuses(player, row, col, dir)
    if out is not None:
        out[...] = result
        result = out
    applied = result == 0
    _apply_where(cells, applied & ~growing, lambda sub, idx: move(sub, player[idx], row[idx], col[idx], dir[idx]),
                 lambda: move(cells, player, row, col, dir))
    _apply_where(cells, applied & growing, lambda sub, idx: grow(sub, player[idx]), lambda: grow(cells, player))
    return result


def _apply_where(cells: np.ndarray, selected: np.ndarray, on_subset, on_all) -> None:
    """Runs an action on the selected boards: in place when that is all of them."""
    if selected.all():
        on_all()
        return
    index = np.flatnonzero(selected)
    if index.size == 0:
        return
    subset = cells[index]
    on_subset(subset, index)
    cells[index] = subset


# Per column offset, the source cells whose target column lies on the board.
_SOURCE_COLUMNS = {dc: np.uint64(sum(1 << (8 * i + j) for i in range(8) for j in range(8) if 0 <= j + dc <= 7))
                   for dc in (-1, 0, 1)}


def legal_moves(cells: np.ndarray, player, out: np.ndarray | None = None) -> np.ndarray:
    """`(n, 8, 8, 8)` bool: true where an own frog at (row, col) has its target on the board and EMPTY.

    Each direction is one 64-bit mask per board (own frogs and the empty
    cells shifted onto their sources; rows off the board fall out of the
    word, columns off it are masked). The eight masks become one byte per
    cell, bit `dir` for each direction, and unpacking those bytes gives the
    mask's layout exactly.
    """
    n = cells.shape[0]
    player = _column(player, n, "player")
    bad = np.flatnonzero((player != 1) & (player != 2))
    if bad.size:
        raise ValueError(f"player[{bad[0]}] is {player[bad[0]]}, expected 1 or 2")
    own = _bitboards(cells == _frog_codes(player)[:, None, None])
    empty = _bitboards(cells == EMPTY)
    directions = np.zeros(n * 8, dtype=np.uint64)  # one byte per cell, 8 cells to a word
    for d, (dr, dc) in enumerate(DIRECTIONS):
        offset = 8 * dr + dc
        target_empty = empty >> np.uint64(offset) if offset > 0 else empty << np.uint64(-offset)
        legal = own & target_empty & _SOURCE_COLUMNS[dc]
        cell_bytes = np.unpackbits(legal.view(np.uint8), bitorder="little").view(np.uint64)
        cell_bytes <<= np.uint64(d)
        directions |= cell_bytes
    mask = np.unpackbits(directions.view(np.uint8), bitorder="little").view(bool).reshape(n, 8, 8, 8)
    if out is None:
        return mask
    np.copyto(out, mask)
    return out


def observe(cells: np.ndarray, player, out: np.ndarray | None = None) -> np.ndarray:
    """`(n, 4, 8, 8)` float32 planes from `player`'s side: own frogs, the other player's frogs, lily pads, empty.

    One comparison over all boards per plane, written straight into the
    planes of the result (a byte outside 0 to 3 matches none of them).
    """
    n = cells.shape[0]
    player = _column(player, n, "player")
    own = _frog_codes(player)[:, None, None]
    if out is None:
        out = np.empty((n, 4, 8, 8), dtype=np.float32)
    np.equal(cells, own, out=out[:, 0])
    np.equal(cells, own ^ np.uint8(1), out=out[:, 1])
    np.equal(cells, LILY_PAD, out=out[:, 2])
    np.equal(cells, EMPTY, out=out[:, 3])
    return out


def counts(cells: np.ndarray, out: np.ndarray | None = None) -> np.ndarray:
    """`(n, 4)` int32: the cells of each board holding each code 0 to 3."""
    n = cells.shape[0]
    flat = cells.reshape(n, 64)
    if out is None:
        out = np.empty((n, 4), dtype=np.int32)
    for code in range(4):
        np.sum(flat == code, axis=1, dtype=np.int32, out=out[:, code])
    return out


def _neighbours(cells: np.ndarray) -> np.ndarray:
    """The cells next to the set bits of 64-bit masks, on the board."""
    across = ((cells << np.uint64(1)) & _NOT_FIRST_COLUMN) | ((cells >> np.uint64(1)) & _NOT_LAST_COLUMN)
    rows = cells | across
    return across | (rows << np.uint64(8)) | (rows >> np.uint64(8))


def can_change(cells: np.ndarray, player, out: np.ndarray | None = None) -> np.ndarray:
    """`(n,)` bool: some move or the grow of `player` would change the board.

    A move changes a board only from an own frog to an EMPTY neighbour, and
    the grow then changes it too, so the grow decides; it changes a cell
    exactly when some own frog has a neighbour on the board that is not a
    lily pad (a frog that grows covers it, one that does not is covered).
    """
    n = cells.shape[0]
    player = _column(player, n, "player")
    own = _bitboards(cells == _frog_codes(player)[:, None, None])
    pads = _bitboards(cells == LILY_PAD)
    result = (_neighbours(own) & ~pads) != 0
    if out is None:
        return result
    np.copyto(out, result)
    return out


def flat_actions(mask: np.ndarray) -> np.ndarray:
    """`(n, 513)` bool from a `(n, 8, 8, 8)` legal-move mask: the moves' ids, then the grow, always legal."""
    n = mask.shape[0]
    actions = np.empty((n, 513), dtype=bool)
    actions[:, :512] = mask.reshape(n, 512)
    actions[:, 512] = True
    return actions


def sample_actions(actions: np.ndarray, rng: np.random.Generator, keys: np.ndarray | None = None) -> np.ndarray:
    """One id per row drawn uniformly among the true entries of a `(n, k)` bool mask.

    A random key per entry, one added to the legal ones so that they rank
    above every illegal one, and the argmax of each row: the fastest numpy
    form of the draw (it makes no Python loop and no per-row selection), in
    place when `keys` (float32, the mask's shape) is given.
    """
    if keys is None:
        keys = np.empty(actions.shape, dtype=np.float32)
    rng.random(out=keys, dtype=np.float32)
    np.add(keys, actions, out=keys)
    return keys.argmax(axis=1)


def id_columns(ids: np.ndarray) -> tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray]:
    """The (row, col, dir, grow) of flat ids 0 to 512 as `step` takes them; the grow's row, col and dir are 0."""
    ids = ids.astype(np.int64, copy=False)
    return (ids & 511) >> 6, (ids >> 3) & 7, ids & 7, ids == 512
