# Type information for the quorvels_board extension module, installed as a
# stub-only package beside it (type checkers do not look for a bare .pyi
# next to a top-level extension module).
import pickle
from collections.abc import Buffer
from collections.abc import Callable
from typing import Any, Final, Literal, SupportsIndex, TypeVar, final, overload

_Out = TypeVar("_Out", bound=Buffer)

__all__ = [
    "Boards",
    "Games",
    "Player",
    "Puct",
    "RED_FROG",
    "BLUE_FROG",
    "LILY_PAD",
    "EMPTY",
    "ACTIONS",
    "GROW",
    "APPLIED",
    "BAD_PLAYER",
    "BAD_ROW",
    "BAD_COL",
    "BAD_DIR",
    "BAD_ACTION",
    "SKIPPED",
    "DIRECTIONS",
    "PLANES",
]

RED_FROG: Final = 0
BLUE_FROG: Final = 1
LILY_PAD: Final = 2
EMPTY: Final = 3
ACTIONS: Final = 513
GROW: Final = 512
APPLIED: Final = 0
BAD_PLAYER: Final = 1
BAD_ROW: Final = 2
BAD_COL: Final = 3
BAD_DIR: Final = 4
BAD_ACTION: Final = 5
SKIPPED: Final = 6
DIRECTIONS: Final[tuple[tuple[int, int], ...]]
PLANES: Final[tuple[int, int, int]]

@final
class Boards(Buffer):
    """n boards of the frog and lily-pad game, every cell EMPTY when new.

    The buffer protocol shows the cells as unsigned bytes shaped (n, 8, 8),
    C-contiguous and writable: numpy.asarray(boards) shares them. Cell bytes
    other than 0 to 3 are neither frogs nor empty: they block a move, never
    grow, and become lily pads when a growing frog covers them.

    seed keys the random draws of sample_actions and random_step: an integer
    from 0 to 2**64 - 1, or None for fresh entropy from the operating system.
    """

    def __new__(cls, n: SupportsIndex = 1, *, seed: SupportsIndex | None = None) -> Boards: ...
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
        where: bool | Buffer | None = None,
        out: None = None,
    ) -> memoryview:
        """Applies action i to board i for every board; returns one status per board.

        Each argument is one value for every board or a 1-D buffer of n values
        (any standard integer format; '?' or an integer format for grow). A
        status is 0 for an applied action, 1 to 4 for the first failing check
        (player, row, col, dir), which leaves that board untouched, and 6 where
        `where` is false (the board untouched, nothing checked). The result is
        a new memoryview of n signed bytes, or `out` filled and returned.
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
        where: bool | Buffer | None = None,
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
    @overload
    def legal_actions(self, player: SupportsIndex | Buffer, *, out: None = None) -> memoryview:
        """For each board, a boolean mask over the 513 flat action ids, shaped (n, 513).

        Ids 0 to 511 (64 * row + 8 * col + dir) are legal_moves' mask flattened;
        id 512 (GROW) is always true. A new memoryview of format '?', or `out`
        filled and returned.
        """

    @overload
    def legal_actions(self, player: SupportsIndex | Buffer, *, out: _Out) -> _Out: ...
    @overload
    def step_actions(
        self,
        player: SupportsIndex | Buffer,
        actions: SupportsIndex | Buffer,
        *,
        where: bool | Buffer | None = None,
        out: None = None,
    ) -> memoryview:
        """Applies flat action id i to board i, as step applies the move or grow it names.

        Statuses: 0 applied, 1 a bad player, 5 an id outside 0 to 512, 6 where
        `where` is false; only 0 changes a board.
        """

    @overload
    def step_actions(
        self,
        player: SupportsIndex | Buffer,
        actions: SupportsIndex | Buffer,
        *,
        where: bool | Buffer | None = None,
        out: _Out,
    ) -> _Out: ...
    @overload
    def sample_actions(
        self, player: SupportsIndex | Buffer, *, where: bool | Buffer | None = None, out: None = None
    ) -> memoryview:
        """For each board, one id drawn uniformly among the true entries of legal_actions(player).

        A new memoryview of n int16 values ('h'), -1 where `where` is false, or
        `out` filled and returned. Each call advances the random state by one.
        """

    @overload
    def sample_actions(
        self, player: SupportsIndex | Buffer, *, where: bool | Buffer | None = None, out: _Out
    ) -> _Out: ...
    @overload
    def random_step(
        self, player: SupportsIndex | Buffer, *, where: bool | Buffer | None = None, out: None = None
    ) -> memoryview:
        """The draw of sample_actions applied at once; returns the ids taken (int16, -1 where skipped)."""

    @overload
    def random_step(
        self, player: SupportsIndex | Buffer, *, where: bool | Buffer | None = None, out: _Out
    ) -> _Out: ...
    def reseed(self, seed: SupportsIndex | None = None) -> None:
        """Sets the key of the random draws (None: fresh entropy) and starts their call count again."""
    def render(self, i: SupportsIndex = 0) -> str:
        """Board i as eight lines of eight characters: R, B, o (lily pad), . (empty), ? (any other byte)."""

    def copy(self) -> Boards:
        """Independent boards with the same cells and the same random state."""

    def __copy__(self) -> Boards: ...
    def __deepcopy__(self, memo: object, /) -> Boards: ...
    def __reduce__(self) -> tuple[type[Boards], tuple[int], tuple[bytes, int, int]]: ...
    def __reduce_ex__(
        self, protocol: SupportsIndex, /
    ) -> tuple[type[Boards], tuple[int], tuple[bytes | pickle.PickleBuffer, int, int]]: ...
    def __setstate__(self, state: Buffer | tuple[Buffer, int, int], /) -> None: ...

# The callable opponent: (observations (m, 4, 8, 8), masks (m, 513)) -> an id or m ids.
_Opponent = Callable[[memoryview, memoryview], SupportsIndex | Buffer]
# The search's evaluator: (observations (m, 4, 8, 8), masks (m, 513)) -> (logits (m, 513), values (m,)).
_Evaluator = Callable[[memoryview, memoryview], tuple[Buffer, Buffer]]

@final
class Games:
    """n games of the frog and lily-pad game, played on the cells of a Boards of
    their own (games.boards), one call a step for the whole batch.

    Openings: frogs of each colour on distinct random cells, or one of the
    fixed openings (a buffer of k * 64 cell codes), drawn among those not over
    at once. opponent: 'random', 'greedy', 'alphabeta:D' (negamax to D plies),
    'mcts:S' (UCT with S simulations), a Player (its own seed and draws), a
    Puct with an evaluator (its actions, from its own draws), None (self-play:
    each step is one ply of the side to move) or a callable opponent(obs, mask)
    returning an id per game.
    autoreset_mode: 'NextStep', 'SameStep' or 'Disabled'. obs_dtype: 'float32',
    'uint8' or 'bool'. masks=False leaves the masks out. Each game draws from
    its own stream, keyed by seed (None: fresh entropy), as game first_game + i.
    threads: the threads a named opponent searches on (the same plies on any;
    a Player or Puct searches on its own).
    """

    def __new__(
        cls,
        n: SupportsIndex = 1,
        *,
        frogs: SupportsIndex = 2,
        openings: Buffer | None = None,
        first_player: SupportsIndex = 1,
        horizon: SupportsIndex = 200,
        shaping: float = 0.0,
        opponent: str | Player | Puct | _Opponent | None = "random",
        agent_player: SupportsIndex = 1,
        autoreset_mode: Literal["NextStep", "SameStep", "Disabled"] = "NextStep",
        obs_dtype: Literal["float32", "uint8", "bool"] = "float32",
        masks: bool = True,
        seed: SupportsIndex | None = None,
        first_game: SupportsIndex = 0,
        threads: SupportsIndex = 1,
    ) -> Games: ...
    def __len__(self) -> int: ...
    @property
    def n(self) -> int: ...
    @property
    def boards(self) -> Boards: ...
    @property
    def cells(self) -> memoryview: ...
    @property
    def to_move(self) -> memoryview: ...
    @property
    def plies(self) -> memoryview: ...
    @property
    def started(self) -> bool: ...
    @property
    def seed(self) -> int: ...
    @property
    def frogs(self) -> int: ...
    @property
    def openings(self) -> bytes | None: ...
    @property
    def first_player(self) -> int: ...
    @property
    def horizon(self) -> int: ...
    @property
    def shaping(self) -> float: ...
    @property
    def opponent(self) -> str | Player | Puct | _Opponent | None: ...
    @property
    def agent_player(self) -> int: ...
    @property
    def autoreset_mode(self) -> str: ...
    @property
    def obs_dtype(self) -> str: ...
    @property
    def masks(self) -> bool: ...
    @property
    def first_game(self) -> int: ...
    @property
    def threads(self) -> int: ...
    def reset(
        self,
        seed: SupportsIndex | None = None,
        where: Buffer | None = None,
        *,
        obs: Buffer | None = None,
        mask: Buffer | None = None,
    ) -> tuple[Buffer, Buffer | None]:
        """Starts new games and returns (obs, mask). seed None keeps the key and
        the draws; an integer sets the key and every game's draws back to 0.
        where: None (every game), a buffer of n booleans, or an integer buffer
        of game indices; the first reset starts every game."""
    def step(
        self,
        actions: SupportsIndex | Buffer,
        *,
        obs: Buffer | None = None,
        mask: Buffer | None = None,
        rewards: Buffer | None = None,
        terminated: Buffer | None = None,
        truncated: Buffer | None = None,
        outcome: Buffer | None = None,
        final_obs: Buffer | None = None,
    ) -> tuple[Buffer, Buffer | None, Buffer, Buffer, Buffer, Buffer, Buffer | None]:
        """One step of every game, action i (an id from 0 to 512) in game i: the
        agent's ply, the opponent's reply, the ends, rewards and autoreset.
        Returns (obs, mask, rewards, terminated, truncated, outcome, final_obs),
        each the out given or a new buffer; final_obs is None unless
        autoreset_mode is 'SameStep'."""
    def play(
        self, action: SupportsIndex, *, obs: Buffer | None = None, mask: Buffer | None = None
    ) -> tuple[float, bool, bool, int]:
        """step() of a Games of one game on Python values: returns (reward,
        terminated, truncated, outcome); obs and mask, when given, receive
        the observation and the mask after the step."""
    def play_outputs(self, *, obs: Buffer | None = None, mask: Buffer | None = None) -> None:
        """Sets the buffers that every later play() given no obs and mask
        writes them into, as play() takes them; None for neither. The
        buffers are held until replaced."""
    def observe(self, player: SupportsIndex = 0, *, out: Buffer | None = None) -> Buffer:
        """The planes of every game, (n, 4, 8, 8) in obs_dtype, from the side of
        `player`: 0 each game's viewer (the agent; in self-play the side to
        move), 1 red, 2 blue."""
    def legal_actions(self, player: SupportsIndex = 0, *, out: Buffer | None = None) -> Buffer:
        """The masks of the legal ids of every game, (n, 513) booleans, for
        `player` as observe takes it."""
    def copy(self) -> Games:
        """Independent games with the same setup, cells, state and draws, and the
        same opponent object (a copy of a Player or Puct)."""
    def __copy__(self) -> Games: ...
    def __deepcopy__(self, memo: dict[int, Any], /) -> Games: ...
    def __reduce__(self) -> tuple[Any, ...]: ...
    def __setstate__(self, state: tuple[bytes, bytes, int, int], /) -> None: ...

@final
class Player:
    """A player by name: 'random', 'greedy', 'alphabeta:D' (negamax to D plies)
    or 'mcts:S' (UCT with S simulations), searching on `threads` threads.
    It draws from streams of its own, keyed by seed (None: fresh entropy),
    one for each game index (a Games' first_game + i).
    """

    def __new__(cls, name: str, *, seed: SupportsIndex | None = None, threads: SupportsIndex = 1) -> Player: ...
    @property
    def name(self) -> str:
        """The player's name."""
    @property
    def seed(self) -> int:
        """The key of the player's draws."""
    @property
    def threads(self) -> int:
        """The threads the player searches on."""
    def actions(self, games: Games) -> memoryview:
        """One legal id per game of `games` for its side to move (the grow in a
        game that has ended), as a read-only int16 memoryview (n,)."""
    def __reduce__(self) -> tuple[Any, ...]: ...
    def __setstate__(self, state: tuple[bytes], /) -> None: ...

@final
class Puct:
    """AlphaZero-style search of `simulations` simulations in every game of a
    Games at once, on `threads` threads, with Dirichlet(dirichlet_alpha) noise
    mixed into the roots' priors and the ply drawn from the root visit counts
    at `temperature` (0: the most visited). It draws from streams of its own,
    keyed by seed (None: fresh entropy), one for each game index. evaluator,
    when given, is the one search() uses by default and actions() and a Games
    with this Puct as its opponent use.
    """

    def __new__(
        cls,
        simulations: SupportsIndex = 200,
        *,
        c_init: float = 1.25,
        c_base: float = 19652.0,
        dirichlet_alpha: float = 0.3,
        dirichlet_fraction: float = 0.25,
        temperature: float = 1.0,
        seed: SupportsIndex | None = None,
        threads: SupportsIndex = 1,
        evaluator: _Evaluator | None = None,
    ) -> Puct: ...
    @property
    def simulations(self) -> int:
        """The simulations of each game's search."""
    @property
    def c_init(self) -> float:
        """The exploration's constant term."""
    @property
    def c_base(self) -> float:
        """The visits over which the exploration grows by log."""
    @property
    def dirichlet_alpha(self) -> float:
        """The concentration of the roots' noise."""
    @property
    def dirichlet_fraction(self) -> float:
        """The share of the noise in the roots' priors."""
    @property
    def temperature(self) -> float:
        """The temperature of the choice from the visit counts."""
    @property
    def seed(self) -> int:
        """The key of the search's draws."""
    @property
    def threads(self) -> int:
        """The threads the search runs on."""
    @property
    def evaluator(self) -> _Evaluator | None:
        """The evaluator bound to the search, or None."""
    def search(
        self, games: Games, evaluator: _Evaluator | None = None
    ) -> tuple[memoryview, memoryview, memoryview]:
        """Searches every game of `games` for its side to move, calling
        evaluator(observations, masks) -> (logits, values) once per wave of leaves
        (None: the bound evaluator). Returns (actions, visits, values): int16 (n,),
        uint32 (n, 513) and float32 (n,) read-only memoryviews."""
    def actions(self, games: Games) -> memoryview:
        """The actions of search(games) with the bound evaluator alone, as a
        read-only int16 memoryview (n,)."""
    def __reduce__(self) -> tuple[Any, ...]: ...
    def __setstate__(self, state: tuple[bytes], /) -> None: ...
