# Type information for the quorvels_board extension module, installed as a
# stub-only package beside it (type checkers do not look for a bare .pyi
# next to a top-level extension module).
from collections.abc import Buffer
from typing import Final, SupportsIndex, TypeVar, final, overload

_Out = TypeVar("_Out", bound=Buffer)

__all__ = ["Boards", "RED_FROG", "BLUE_FROG", "LILY_PAD", "EMPTY", "DIRECTIONS"]

RED_FROG: Final = 0
BLUE_FROG: Final = 1
LILY_PAD: Final = 2
EMPTY: Final = 3
DIRECTIONS: Final[tuple[tuple[int, int], ...]]

@final
class Boards(Buffer):
    """n boards of the frog and lily-pad game, every cell EMPTY when new.

    The buffer protocol shows the cells as unsigned bytes shaped (n, 8, 8),
    C-contiguous and writable: numpy.asarray(boards) shares them. Cell bytes
    other than 0 to 3 are neither frogs nor empty: they block a move, never
    grow, and become lily pads when a growing frog covers them.
    """

    def __new__(cls, n: SupportsIndex = 1) -> Boards: ...
    def __len__(self) -> int: ...
    def __buffer__(self, flags: int, /) -> memoryview: ...
    @overload
    def step(
        self,
        player: SupportsIndex | Buffer,
        row: SupportsIndex | Buffer,
        col: SupportsIndex | Buffer,
        dir: SupportsIndex | Buffer,
        grow: bool | Buffer,
        *,
        out: None = None,
    ) -> memoryview:
        """Applies action i to board i for every board; returns one status per board.

        Each argument is one value for every board or a 1-D buffer of n values
        (any standard integer format; '?' or an integer format for grow). A
        status is 0 for an applied action, 1 to 4 for the first failing check
        (player, row, col, dir), which leaves that board untouched. The result
        is a new memoryview of n signed bytes, or `out` filled and returned.
        """

    @overload
    def step(
        self,
        player: SupportsIndex | Buffer,
        row: SupportsIndex | Buffer,
        col: SupportsIndex | Buffer,
        dir: SupportsIndex | Buffer,
        grow: bool | Buffer,
        *,
        out: _Out,
    ) -> _Out: ...
    @overload
    def legal_moves(self, player: SupportsIndex | Buffer, *, out: None = None) -> memoryview:
        """For each board, a boolean mask over (row, col, dir) of the moves that change it.

        Shape (n, 8, 8, 8); a new memoryview of format '?', or `out` filled and returned.
        """

    @overload
    def legal_moves(self, player: SupportsIndex | Buffer, *, out: _Out) -> _Out: ...
    @overload
    def observe(self, player: SupportsIndex | Buffer, *, out: None = None) -> memoryview:
        """For each board, four planes from player's side: own frogs, the other player's frogs, lily pads, empty.

        Shape (n, 4, 8, 8), 1 where the cell holds that code, else 0; a new
        memoryview of float32 (format 'f'), or `out` (float32 or one-byte
        booleans) filled and returned.
        """

    @overload
    def observe(self, player: SupportsIndex | Buffer, *, out: _Out) -> _Out: ...
    @overload
    def counts(self, *, out: None = None) -> memoryview:
        """For each board, the number of cells holding each code 0 to 3; int32 shaped (n, 4)."""

    @overload
    def counts(self, *, out: _Out) -> _Out: ...
    @overload
    def can_change(self, player: SupportsIndex | Buffer, *, out: None = None) -> memoryview:
        """For each board, whether some move or the grow of player would change a cell; format '?' shaped (n,)."""

    @overload
    def can_change(self, player: SupportsIndex | Buffer, *, out: _Out) -> _Out: ...
    def render(self, i: SupportsIndex = 0) -> str:
        """Board i as eight lines of eight characters: R, B, o (lily pad), . (empty), ? (any other byte)."""

    def copy(self) -> Boards:
        """Independent boards with the same cells."""

    def __copy__(self) -> Boards: ...
    def __deepcopy__(self, memo: object, /) -> Boards: ...
    def __reduce__(self) -> tuple[type[Boards], tuple[int], bytes]: ...
    def __setstate__(self, state: Buffer, /) -> None: ...
