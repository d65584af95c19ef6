"""quorvels_board.Games: the game in C++ against the plain model of it, failed calls
that change nothing, batch splits, copies and pickles, and the arguments' checks."""

from __future__ import annotations

import copy
import gc
import pickle
import sys
import threading
import weakref

import numpy as np
import pytest

from game_model import Failed, GameModel, Setup, legal_plies, mask, planes
from quorvels_board import ACTIONS, GROW, Games

OBS_TYPES = {"float32": np.float32, "uint8": np.uint8, "bool": np.bool_}


def pick(cells: bytes, side: int) -> int:
    """The callable opponent's choice, a function of the position alone."""
    plies = legal_plies(cells, side)
    return plies[sum((k + 1) * c for k, c in enumerate(cells)) % len(plies)]


def cells_from_planes(obs: np.ndarray, side: int) -> bytes:
    codes = np.array([side - 1, 2 - side, 2, 3], dtype=np.uint8)
    return bytes(codes[np.asarray(obs, dtype=np.uint8).reshape(4, 64).argmax(axis=0)])


class PositionOpponent:
    """Picks as `pick` does from what it is shown; picklable; counts its calls."""

    def __init__(self) -> None:
        self.calls = 0
        self.fail_with = None

    def __call__(self, obs, legal):
        self.calls += 1
        obs, legal = np.asarray(obs), np.asarray(legal)
        assert obs.shape[1:] == (4, 8, 8) and legal.shape == (len(obs), ACTIONS) and legal.dtype == np.bool_
        if self.fail_with is not None:
            answer, self.fail_with = self.fail_with, None
            if isinstance(answer, Exception):
                raise answer
            return answer(len(obs))
        # The opponent's planes: its own frogs first, so the side does not matter here.
        return np.array([pick(cells_from_planes(o, 1), 1) for o in obs], dtype=np.int64)


def model_chooser(game_index: int, cells: bytes, side: int) -> int:
    # The opponent sees its own frogs as plane 0: as red seeing red.
    swapped = bytes({0: 1, 1: 0}.get(c, c) for c in cells) if side == 2 else cells
    return pick(swapped, 1)


def setup_of(kwargs: dict) -> Setup:
    opponent = kwargs.get("opponent", "random")
    return Setup(frogs=kwargs.get("frogs", 2),
                 openings=[bytes(o) for o in np.asarray(kwargs["openings"], np.uint8).reshape(-1, 64)]
                 if kwargs.get("openings") is not None else [],
                 first_player=kwargs.get("first_player", 1), horizon=kwargs.get("horizon", 200),
                 shaping=kwargs.get("shaping", 0.0),
                 opponent="self" if opponent is None else "random" if opponent == "random" else "callable",
                 agent=kwargs.get("agent_player", 1), mode=kwargs.get("autoreset_mode", "NextStep"))


def state_of(games: Games) -> tuple[bytes, bytes, int, int]:
    """Everything a game is: the cells, the state's bytes (sides, plies, flags, key, draws)
    and the Boards' own draws (key, calls)."""
    return games.__reduce__()[2]


def agent_actions(games: Games, rng: np.random.Generator) -> np.ndarray:
    """Mostly a legal ply of each game's viewer, sometimes any id (a move that changes nothing)."""
    legal = np.asarray(games.legal_actions())
    chosen = np.where(legal, rng.random(legal.shape), -1.0).argmax(axis=1)
    wild = rng.integers(0, ACTIONS, len(chosen))
    return np.where(rng.random(len(chosen)) < 0.25, wild, chosen)


def check_views(games: Games, model: GameModel, obs, legal, dtype) -> None:
    obs = np.asarray(obs)
    assert obs.dtype == dtype
    for i, g in enumerate(model.games):
        viewer = model.viewer(i)
        assert np.asarray(games.cells)[i].tobytes() == bytes(g.cells), i
        assert obs[i].reshape(4, 64).astype(int).tolist() == planes(bytes(g.cells), viewer), i
        if legal is not None:
            assert np.asarray(legal)[i].tolist() == mask(bytes(g.cells), viewer), i
    assert np.asarray(games.to_move).tolist() == [g.to_move for g in model.games]
    assert np.asarray(games.plies).tolist() == [g.plies for g in model.games]


OPENINGS = np.full((3, 8, 8), 3, np.uint8)
OPENINGS[0, 0, 0], OPENINGS[0, 7, 7] = 0, 1          # one frog each in the corners
OPENINGS[1, 3, 3], OPENINGS[1, 3, 4] = 0, 1          # side by side
OPENINGS[2, 0, 0] = 0                                # no blue frog: over at once with blue to move

SETUPS = [
    pytest.param({}, id="default"),
    pytest.param({"opponent": None, "frogs": 1, "horizon": 30}, id="self-play"),
    pytest.param({"first_player": 2, "frogs": 1, "horizon": 25}, id="opponent-first"),
    pytest.param({"agent_player": 2, "shaping": 0.5, "frogs": 3}, id="agent-blue-shaping"),
    pytest.param({"opponent": "callable", "frogs": 1, "horizon": 20}, id="callable"),
    pytest.param({"opponent": "callable", "first_player": 2, "frogs": 1, "horizon": 24}, id="callable-first"),
    pytest.param({"openings": OPENINGS, "first_player": 2, "horizon": 12}, id="openings"),
    pytest.param({"opponent": None, "openings": OPENINGS[:2], "shaping": -1.0, "horizon": 9}, id="openings-self"),
]


@pytest.mark.parametrize("mode", ["NextStep", "SameStep", "Disabled"])
@pytest.mark.parametrize("obs_dtype", list(OBS_TYPES))
@pytest.mark.parametrize("kwargs", SETUPS)
def test_the_games_play_as_the_model(kwargs, obs_dtype, mode):
    kwargs = dict(kwargs, autoreset_mode=mode)
    callable_opponent = kwargs.get("opponent") == "callable"
    given = dict(kwargs, opponent=PositionOpponent()) if callable_opponent else kwargs
    seed = 11 + len(str(kwargs)) * 7 + len(mode) + len(obs_dtype)
    n, dtype = 3, OBS_TYPES[obs_dtype]
    games = Games(n, seed=seed, obs_dtype=obs_dtype, **given)
    model = GameModel(n, setup_of(kwargs), key=seed)
    chooser = model_chooser if callable_opponent else None
    rng = np.random.default_rng(seed)
    obs, legal = games.reset()
    model.reset(chooser=chooser)
    check_views(games, model, obs, legal, dtype)
    ended = 0
    for _ in range(30):
        actions = agent_actions(games, rng)
        obs, legal, rewards, terminated, truncated, outcome, final_obs = games.step(actions)
        expected = model.step(actions.tolist(), chooser)
        assert np.asarray(rewards).tolist() == expected["rewards"]
        assert np.asarray(terminated).tolist() == expected["terminated"]
        assert np.asarray(truncated).tolist() == expected["truncated"]
        assert np.asarray(outcome).tolist() == expected["outcome"]
        check_views(games, model, obs, legal, dtype)
        if mode == "SameStep":
            final_obs = np.asarray(final_obs)
            for i, final in enumerate(expected["final"]):
                want = [[0] * 64] * 4 if final is None else planes(*final)
                assert final_obs[i].reshape(4, 64).astype(int).tolist() == want
        else:
            assert final_obs is None
        ended += sum(expected["terminated"]) + sum(expected["truncated"])
        if mode == "Disabled" and ended and rng.random() < 0.3:
            where = rng.random(n) < 0.5
            obs, legal = games.reset(where=where)
            model.reset(where=where.tolist(), chooser=chooser)
            check_views(games, model, obs, legal, dtype)
    assert ended > 0


@pytest.mark.parametrize("seed", range(6))
def test_the_openings_and_random_replies_follow_the_documented_draws(seed):
    # More seeds over the default game, and a reset with a new key part way.
    games, model = Games(5, seed=seed, frogs=seed + 1, horizon=40), GameModel(5, Setup(frogs=seed + 1, horizon=40), seed)
    rng = np.random.default_rng(seed)
    games.reset()
    model.reset()
    for t in range(25):
        if t == 12:
            games.reset(seed=seed + 100, where=np.array([0, 3]))
            model.reset(where=[True, False, False, True, False], key=seed + 100)
        actions = agent_actions(games, rng)
        obs, legal, rewards, *_ = games.step(actions)
        expected = model.step(actions.tolist())
        assert np.asarray(rewards).tolist() == expected["rewards"]
        check_views(games, model, obs, legal, np.float32)
    assert games.seed == seed + 100


def test_masks_off_and_views_from_either_side():
    games = Games(4, seed=3, masks=False, obs_dtype="uint8")
    obs, legal = games.reset()
    assert legal is None
    assert games.step(GROW)[1] is None
    model = GameModel(4, Setup(), 3)
    model.reset()
    model.step([GROW] * 4)
    for player in (1, 2):
        seen = np.asarray(games.observe(player))
        allowed = np.asarray(games.legal_actions(player))
        for i, g in enumerate(model.games):
            assert seen[i].reshape(4, 64).tolist() == planes(bytes(g.cells), player)
            assert allowed[i].tolist() == mask(bytes(g.cells), player)


def test_play_is_step_on_one_game():
    one, batch = Games(1, seed=8, horizon=15), Games(1, seed=8, horizon=15)
    one.reset()
    batch.reset()
    obs, legal = np.zeros((4, 8, 8), np.float32), np.zeros(ACTIONS, np.bool_)
    rng = np.random.default_rng(1)
    results = []
    for _ in range(40):
        action = int(agent_actions(batch, rng)[0])
        reward, terminated, truncated, outcome = one.play(action, obs=obs, mask=legal)
        stepped = batch.step(np.array([action]))
        results.append((reward, terminated, truncated, outcome))
        assert (reward, terminated, truncated, outcome) == (
            np.asarray(stepped[2])[0], np.asarray(stepped[3])[0], np.asarray(stepped[4])[0], np.asarray(stepped[5])[0])
        assert type(reward) is float and type(terminated) is bool and type(outcome) is int
        assert obs.tobytes() == np.asarray(stepped[0]).tobytes() and legal.tolist() == np.asarray(stepped[1])[0].tolist()
    assert any(r[1] or r[2] for r in results)


@pytest.mark.parametrize("obs_dtype, obs, legal", [
    ("float32", np.zeros((1, 4, 8, 8), np.float32), np.zeros((1, ACTIONS), np.int8)),
    ("uint8", np.zeros((4, 8, 8), np.uint8), np.zeros(ACTIONS, np.uint8)),
    ("bool", np.zeros((4, 8, 8), np.bool_), np.zeros((1, ACTIONS), np.bool_)),
])
def test_play_writes_one_games_outs_of_either_shape(obs_dtype, obs, legal):
    games = Games(1, seed=3, obs_dtype=obs_dtype)
    games.reset()
    games.play(GROW, obs=obs, mask=legal)
    assert obs.reshape(4, 8, 8).tobytes() == np.asarray(games.observe())[0].tobytes()
    assert legal.reshape(ACTIONS).astype(bool).tolist() == np.asarray(games.legal_actions())[0].tolist()


def test_play_outputs_are_held_and_written_by_every_play_until_replaced():
    games, plain = Games(1, seed=6, horizon=20), Games(1, seed=6, horizon=20)
    games.reset()
    plain.reset()
    obs, legal = np.zeros((4, 8, 8), np.float32), np.zeros(ACTIONS, np.int8)
    counts = sys.getrefcount(obs), sys.getrefcount(legal)
    games.play_outputs(obs=obs, mask=legal)
    # Held: each view keeps its exporter, which then refuses to resize.
    assert (sys.getrefcount(obs), sys.getrefcount(legal)) == (counts[0] + 1, counts[1] + 1)
    with pytest.raises(ValueError):
        obs.resize(8)
    rng = np.random.default_rng(4)
    for _ in range(30):
        action = int(agent_actions(plain, rng)[0])
        assert games.play(action) == plain.play(action)
        assert obs.tobytes() == np.asarray(plain.observe())[0].tobytes()
        assert legal.astype(bool).tolist() == np.asarray(plain.legal_actions())[0].tolist()
    # Outs given to a call take the place of the held ones for that call.
    other = np.ones((1, 4, 8, 8), np.float32)
    kept = obs.copy()
    games.play(GROW, obs=other)
    assert obs.tobytes() == kept.tobytes() and other.tobytes() == np.asarray(games.observe()).tobytes()
    games.play_outputs()
    games.play(GROW)
    assert obs.tobytes() == kept.tobytes()
    assert (sys.getrefcount(obs), sys.getrefcount(legal)) == counts
    with pytest.raises(ValueError) as raised:
        Games(2).play_outputs(obs=obs)
    assert str(raised.value) == "Games.play_outputs() is for a Games of one game, not of 2"


PLAY_OBS = "Games.play(): argument 'obs' must be a writable C-contiguous buffer of float32 (format 'f') shaped (4, 8, 8) or (1, 4, 8, 8)"
PLAY_MASK = ("Games.play(): argument 'mask' must be a writable C-contiguous buffer of booleans (format '?', or 'b' or 'B') "
             "shaped (513,) or (1, 513)")


@pytest.mark.parametrize("outs, error, message", [
    ({"obs": np.zeros((2, 4, 8, 8), np.float32)}, ValueError, PLAY_OBS + ", not another shape"),
    ({"obs": np.zeros((4, 8, 8), np.float64)}, TypeError, PLAY_OBS + ", not format 'd'"),
    ({"obs": np.zeros((4, 8, 16), np.float32)[:, :, ::2]}, ValueError, PLAY_OBS + ", not a strided one"),
    ({"obs": bytes(1024)}, TypeError, PLAY_OBS + ", not a read-only buffer"),
    ({"obs": [0.0] * 256}, TypeError, PLAY_OBS + ", not 'list'"),
    ({"mask": np.zeros(512, np.bool_)}, ValueError, PLAY_MASK + ", not another shape"),
    ({"mask": np.zeros(ACTIONS, np.int16)}, TypeError, PLAY_MASK + ", not format 'h'"),
])
def test_play_refuses_outs_that_do_not_fit_before_the_game_moves(outs, error, message):
    games = Games(1, seed=3)
    games.reset()
    before = state_of(games)
    with pytest.raises(error) as raised:
        games.play(GROW, **outs)
    assert str(raised.value) == message
    assert state_of(games) == before


# -- failures change nothing ---------------------------------------------------------

def played(kwargs: dict, n: int = 8, steps: int = 6) -> tuple[Games, np.random.Generator]:
    games = Games(n, **{"seed": 21, "frogs": 1, "horizon": 30, **kwargs})
    games.reset()
    rng = np.random.default_rng(2)
    for _ in range(steps):
        games.step(agent_actions(games, rng))
    return games, rng


def same_next_steps(games: Games, twin: Games, rng: np.random.Generator) -> None:
    for _ in range(5):
        actions = agent_actions(games, rng)
        mine, theirs = games.step(actions), twin.step(actions)
        assert [None if a is None else np.asarray(a).tobytes() for a in mine] == [
            None if b is None else np.asarray(b).tobytes() for b in theirs]
    assert state_of(games) == state_of(twin)


BAD_ANSWERS = [
    (RuntimeError("the opponent broke"), RuntimeError, "the opponent broke"),
    (lambda m: np.full(m, 513), ValueError, "the opponent's actions must be ids from 0 to 512, not 513 at index 0"),
    (lambda m: np.full(m, -1, np.int8), ValueError, "the opponent's actions must be ids from 0 to 512, not -1 at index 0"),
    (lambda m: np.full(m, 2**64 - 1, np.uint64), ValueError,
     "the opponent's actions must be ids from 0 to 512, not 18446744073709551615 at index 0"),
    (lambda m: np.zeros(m + 1, np.int64), ValueError, None),
    (lambda m: np.zeros(m, np.float64), ValueError, None),
    (lambda m: np.zeros(m, np.bool_), ValueError, None),
    (lambda m: [0] * m, ValueError, None),
    (lambda m: True, ValueError, None),
    (lambda m: 2**70, ValueError, f"the opponent's actions must be ids from 0 to 512, not {2**70}"),
    (lambda m: np.zeros((m, 1), np.int64), ValueError, None),
]


@pytest.mark.parametrize("mode", ["NextStep", "SameStep"])
@pytest.mark.parametrize("answer, error, message", BAD_ANSWERS)
def test_a_failing_opponent_leaves_every_game_as_it_was(answer, error, message, mode):
    opponent = PositionOpponent()
    games, rng = played({"opponent": opponent, "autoreset_mode": mode, "first_player": 2})
    before, twin = state_of(games), games.copy()
    twin_opponent = twin.opponent
    opponent.fail_with = answer
    with pytest.raises(error) as raised:
        games.step(agent_actions(games, np.random.default_rng(5)))
    if message is not None:
        assert str(raised.value) == message
    if isinstance(answer, Exception):
        assert raised.value is answer
    assert state_of(games) == before
    assert twin_opponent is opponent
    same_next_steps(games, twin, rng)


class RaisingIndex:
    """An integer whose __index__ raises."""

    def __init__(self, error: BaseException) -> None:
        self.error = error

    def __index__(self) -> int:
        raise self.error


@pytest.mark.parametrize("error", [KeyboardInterrupt(), SystemExit(3), ZeroDivisionError("no index")])
def test_the_error_of_the_opponents_answer_is_raised_as_it_came(error):
    opponent = PositionOpponent()
    games, _ = played({"opponent": opponent})
    before = state_of(games)
    opponent.fail_with = lambda m: RaisingIndex(error)
    with pytest.raises(BaseException) as raised:
        games.step(agent_actions(games, np.random.default_rng(5)))
    assert raised.value is error
    assert state_of(games) == before


class ShiftingAnswer:
    """Ids whose buffer is another on every export after the first."""

    def __init__(self, ids: np.ndarray) -> None:
        self.ids, self.exports = ids, 0

    def __buffer__(self, flags: int) -> memoryview:
        self.exports += 1
        return memoryview(self.ids if self.exports == 1 else np.zeros(len(self.ids) + 1))


def test_the_opponents_answer_is_read_from_the_buffer_that_was_checked():
    games = Games(3, seed=7, opponent=lambda obs, legal: ShiftingAnswer(np.full(len(obs), GROW)))
    twin = Games(3, seed=7, opponent=lambda obs, legal: np.full(len(obs), GROW))
    for g in (games, twin):
        g.reset()
        g.step(np.arange(3))
    assert state_of(games) == state_of(twin)


@pytest.mark.parametrize("actions, error, message", [
    (np.array([0, 1, 2, 3, 4, 5, 6, 513]), ValueError, "actions must be ids from 0 to 512, not 513 at index 7"),
    (np.array([-1] * 8, np.int16), ValueError, "actions must be ids from 0 to 512, not -1 at index 0"),
    (np.full(8, 2**64 - 1, np.uint64), ValueError, "actions must be ids from 0 to 512, not 18446744073709551615 at index 0"),
    (600, ValueError, "actions must be ids from 0 to 512, not 600"),
    (True, ValueError, "actions must be ids from 0 to 512, not True"),
    (np.ones(8, np.bool_), ValueError, "actions must be ids from 0 to 512, not booleans"),
    (np.True_, ValueError, "actions must be ids from 0 to 512, not np.True_"),
    (np.zeros(7, np.int64), ValueError, "Games.step(): argument 'actions' must hold 8 values (one per board), not 7"),
    (np.zeros(8, np.float32), TypeError,
     "Games.step(): argument 'actions' must hold integers (a standard integer format), not format 'f'"),
])
@pytest.mark.parametrize("kwargs", [{}, {"opponent": PositionOpponent()}, {"opponent": None}])
def test_bad_actions_change_nothing(actions, error, message, kwargs):
    games, rng = played(kwargs)
    before, twin = state_of(games), games.copy()
    with pytest.raises(error) as raised:
        games.step(actions)
    assert str(raised.value) == message
    assert state_of(games) == before
    same_next_steps(games, twin, rng)


@pytest.mark.parametrize("outs, error, message", [
    ({"obs": np.zeros((8, 4, 8, 8), np.float64)}, TypeError,
     "Games.step(): argument 'obs' must hold float32 (format 'f'), not format 'd'"),
    ({"obs": np.zeros((7, 4, 8, 8), np.float32)}, ValueError,
     "Games.step(): argument 'obs' must have shape (8, 4, 8, 8), not (7, 4, 8, 8)"),
    ({"obs": np.zeros((8, 4, 8, 8), np.float32)[:, ::-1]}, ValueError,
     "Games.step(): argument 'obs' must be C-contiguous"),
    ({"mask": np.zeros((8, 512), np.bool_)}, ValueError,
     "Games.step(): argument 'mask' must have shape (8, 513), not (8, 512)"),
    ({"rewards": np.zeros(8, np.float32)}, TypeError,
     "Games.step(): argument 'rewards' must hold float64 values (format 'd'), not format 'f'"),
    ({"outcome": np.zeros(8, np.uint8)}, TypeError,
     "Games.step(): argument 'outcome' must hold int8 values (format 'b'), not format 'B'"),
    ({"terminated": bytes(8)}, TypeError, "Games.step(): argument 'terminated' must be writable"),
    ({"rewards": np.zeros(8), "truncated": np.zeros(9, np.bool_)}, ValueError,
     "Games.step(): argument 'truncated' must hold 8 values (one per board), not 9"),
    ({"final_obs": np.zeros((8, 4, 8, 8), np.float32)}, ValueError,
     "Games.step(): argument 'final_obs' must be None unless autoreset_mode is 'SameStep'"),
])
def test_an_out_that_does_not_fit_is_refused_before_any_game_moves(outs, error, message):
    games, rng = played({"opponent": PositionOpponent(), "first_player": 2})
    before, twin = state_of(games), games.copy()
    calls = games.opponent.calls
    with pytest.raises(error) as raised:
        games.step(np.full(8, GROW), **outs)
    assert str(raised.value) == message
    assert (state_of(games), games.opponent.calls) == (before, calls)
    same_next_steps(games, twin, rng)


def cells_of(games: Games) -> np.ndarray:
    """The games' cells, writable, as a caller may take them from the Boards."""
    return np.asarray(memoryview(games.boards)).reshape(-1)


# The planes and masks must be C-contiguous and are larger than the cells: only
# the columns can lie over them.
@pytest.mark.parametrize("out", [
    {"terminated": lambda c: c[:9]},
    {"truncated": lambda c: c[::64]},
    {"rewards": lambda c: c[8:80].view(np.float64)},
    {"outcome": lambda c: c[::64].view(np.int8)},
], ids=lambda out: next(iter(out)))
def test_an_out_that_shares_memory_with_the_cells_is_refused(out):
    games = Games(9, seed=2)
    games.reset()
    before = state_of(games)
    (name, make), = out.items()
    with pytest.raises(ValueError) as raised:
        games.step(GROW, **{name: make(cells_of(games))})
    assert str(raised.value) == f"Games.step(): argument '{name}' must not share memory with the cells"
    assert state_of(games) == before


def test_outs_are_written_and_returned_strided_or_not():
    games, plain = Games(6, seed=4, autoreset_mode="SameStep", frogs=1), Games(6, seed=4, autoreset_mode="SameStep", frogs=1)
    games.reset()
    plain.reset()
    outs = {"obs": np.zeros((6, 4, 8, 8), np.float32), "mask": np.zeros((6, ACTIONS), np.bool_),
            "rewards": np.zeros(12)[::2], "terminated": np.zeros(6, np.uint8), "truncated": np.zeros(6, np.bool_),
            "outcome": np.zeros(12, np.int8)[1::2], "final_obs": np.zeros((6, 4, 8, 8), np.float32)}
    rng = np.random.default_rng(0)
    for _ in range(30):
        actions = agent_actions(plain, rng)
        given = games.step(actions, **outs)
        fresh = plain.step(actions)
        assert all(g is outs[k] for g, k in zip(given, ["obs", "mask", "rewards", "terminated", "truncated",
                                                         "outcome", "final_obs"]))
        ended = np.asarray(fresh[3]) | np.asarray(fresh[4])
        for k, (g, f) in enumerate(zip(given, fresh)):
            if k == 6:
                assert (np.asarray(g)[ended] == np.asarray(f)[ended]).all()
            else:
                assert np.asarray(g).astype(float).tolist() == np.asarray(f).astype(float).tolist()


# -- batch splits, copies and pickles ----------------------------------------------------

@pytest.mark.parametrize("kwargs", [{}, {"opponent": None}, {"first_player": 2, "autoreset_mode": "SameStep"},
                                    {"opponent": "greedy"}, {"opponent": "alphabeta:2", "first_player": 2},
                                    {"opponent": "mcts:20"}, {"opponent": "mcts:20", "threads": 3}])
def test_the_same_seed_plays_the_same_games_at_any_batch_split(kwargs):
    whole = Games(9, seed=77, frogs=1, horizon=25, **{k: v for k, v in kwargs.items() if k != "threads"})
    parts = [Games(k, seed=77, frogs=1, horizon=25, first_game=first, **kwargs) for first, k in ((0, 4), (4, 1), (5, 4))]
    whole.reset()
    for part in parts:
        part.reset()
    rng = np.random.default_rng(3)
    for _ in range(40):
        actions = agent_actions(whole, rng)
        results = whole.step(actions)
        split = [p.step(a) for p, a in zip(parts, np.split(actions, [4, 5]))]
        for k in (0, 2, 3, 4, 5):
            assert np.asarray(results[k]).tobytes() == b"".join(np.asarray(s[k]).tobytes() for s in split)
    assert np.asarray(whole.cells).tobytes() == b"".join(np.asarray(p.cells).tobytes() for p in parts)


COPIES = {
    "copy()": lambda g: g.copy(),
    "copy.copy": copy.copy,
    "copy.deepcopy": copy.deepcopy,
    **{f"pickle {p}": (lambda g, p=p: pickle.loads(pickle.dumps(g, protocol=p))) for p in (2, 4, 5)},
}


@pytest.mark.parametrize("make", COPIES.values(), ids=COPIES.keys())
@pytest.mark.parametrize("kwargs", [
    {"frogs": 3, "shaping": 0.25, "obs_dtype": "uint8", "masks": False},
    {"opponent": PositionOpponent(), "first_player": 2, "autoreset_mode": "Disabled", "agent_player": 2},
    {"opponent": None, "openings": OPENINGS, "autoreset_mode": "SameStep", "first_game": 2**40, "horizon": 7},
    {"opponent": "mcts:16", "first_player": 2, "autoreset_mode": "SameStep", "threads": 2},
])
def test_a_copy_plays_exactly_as_the_original_would(make, kwargs):
    games, rng = played(kwargs, n=5, steps=9)
    twin = make(games)
    assert twin is not games and twin.boards is not games.boards
    attributes = ["n", "frogs", "openings", "first_player", "horizon", "shaping", "agent_player", "autoreset_mode",
                  "obs_dtype", "masks", "first_game", "seed", "started", "threads"]
    assert [getattr(twin, a) for a in attributes] == [getattr(games, a) for a in attributes]
    assert state_of(twin) == state_of(games)
    # The Boards' own draws go on alike too.
    assert bytes(twin.boards.sample_actions(1)) == bytes(games.boards.sample_actions(1))
    same_next_steps(games, twin, rng)
    # Independent: the copy's cells are its own.
    np.asarray(twin.boards)[:] = 3
    assert state_of(twin) != state_of(games)


class SelfAwareOpponent(PositionOpponent):
    """An opponent that holds the games it plays in."""

    games: Games | None = None


def test_a_deep_copy_of_games_whose_opponent_holds_them_is_one_copy():
    opponent = SelfAwareOpponent()
    games = Games(3, seed=5, opponent=opponent, first_player=2)
    opponent.games = games
    games.reset()
    twin = copy.deepcopy(games)
    assert twin.opponent is not opponent and twin.opponent.games is twin
    assert state_of(twin) == state_of(games)
    again = pickle.loads(pickle.dumps(games))
    assert again.opponent.games is again and state_of(again) == state_of(games)


# Blue's grow covers both red frogs and wins at once; every move of blue
# leaves red a frog to grow over them: a player that looks at all finds it.
BLUE_WINS_BY_GROWING = bytes({"R": 0, "B": 1, ".": 3}[c] for c in (
    "........" "........" "....R..." "...BR..." "........" "........" "........" "........"))


@pytest.mark.parametrize("opponent", ["greedy", "alphabeta:1", "alphabeta:3", "mcts:1", "mcts:200"])
def test_a_named_opponent_replies_with_its_search(opponent):
    games = Games(64, openings=BLUE_WINS_BY_GROWING, opponent=opponent, seed=5)
    assert games.opponent == opponent
    games.reset()
    # Red plays a move that changes nothing (no frog on cell 0), blue replies.
    _, _, _, terminated, truncated, outcome, _ = games.step(np.zeros(64, np.int64))
    if opponent == "mcts:1":
        # One simulation tries one ply: a uniform draw, the winning grow among seven.
        assert 0 < np.asarray(terminated).sum() < 64
    else:
        assert np.asarray(terminated).all() and not np.asarray(truncated).any()
        assert (np.asarray(outcome) == -1).all()


def test_a_copy_before_reset_and_the_opponent_it_keeps():
    opponent = PositionOpponent()
    games = Games(2, seed=1, opponent=opponent)
    assert games.copy().opponent is opponent and copy.copy(games).opponent is opponent
    deep = copy.deepcopy(games)
    assert isinstance(deep.opponent, PositionOpponent) and deep.opponent is not opponent
    with pytest.raises(RuntimeError) as raised:
        deep.step(0)
    assert str(raised.value) == "reset() must be called before step()"
    with pytest.raises(Exception):
        pickle.dumps(Games(1, opponent=lambda obs, mask: 0))


@pytest.mark.parametrize("state, error, message", [
    ((b"", b"", 0, 0), ValueError, "Games.__setstate__(): the cells must be 128 bytes (64 per game), not 0"),
    ((bytes(128), b"\x01", 0, 0), ValueError, "Games.__setstate__(): the state is not one of a batch of this size"),
    (bytes(128), TypeError,
     "Games.__setstate__(): the state must be a tuple (cells, state, key, calls) of two bytes objects and two ints"),
    ((bytes(128), b"", -1, 0), ValueError,
     "Games.__setstate__(): the key and the calls must be integers from 0 to 18446744073709551615"),
])
def test_a_state_that_is_not_one_of_these_games_is_refused(state, error, message):
    games = Games(2, seed=1)
    games.reset()
    before = state_of(games)
    with pytest.raises(error) as raised:
        games.__setstate__(state)
    assert str(raised.value) == message
    assert state_of(games) == before


def forged(games: Games, game: int, offset: int, value: bytes) -> tuple:
    """The games' pickled state with `value` at `offset` in game `game`'s record
    (side to move 0, flags 1, plies 2-5, draws 6-13)."""
    cells, state, key, calls = state_of(games)
    at = 18 + 14 * game + offset
    return cells, state[:at] + value + state[at + len(value):], key, calls


STATE_REFUSED = "Games.__setstate__(): "


@pytest.mark.parametrize("kwargs, offset, value, message", [
    ({}, 0, b"\x03", "a side to move is not 1 or 2"),
    ({}, 1, b"\x02", "a game's flags are not those of its autoreset mode"),
    ({"autoreset_mode": "SameStep"}, 1, b"\x01", "a game's flags are not those of its autoreset mode"),
    ({"horizon": 5}, 2, (6).to_bytes(4, "little"), "a game's plies are past the horizon"),
    ({"horizon": 5}, 2, (2**32 - 1).to_bytes(4, "little"), "a game's plies are past the horizon"),
    ({"horizon": 5}, 2, (5).to_bytes(4, "little"), "a game at the horizon has not ended"),
    ({"horizon": 1, "first_player": 2}, 1, b"\x01" + (3).to_bytes(4, "little"), "a game's plies are past the horizon"),
    ({"horizon": 1, "first_player": 2}, 2, (2).to_bytes(4, "little"), "a game at the horizon has not ended"),
])
def test_a_forged_state_no_game_can_hold_is_refused(kwargs, offset, value, message):
    games = Games(2, seed=1, **kwargs)
    games.reset()
    before = state_of(games)
    with pytest.raises(ValueError) as raised:
        games.__setstate__(forged(games, 1, offset, value))
    assert str(raised.value) == STATE_REFUSED + message
    assert state_of(games) == before


@pytest.mark.parametrize("mode", ["NextStep", "SameStep", "Disabled"])
@pytest.mark.parametrize("kwargs", [{"horizon": 1}, {"horizon": 1, "first_player": 2}, {"horizon": 2, "first_player": 2},
                                    {"horizon": 1, "opponent": None}])
def test_games_at_and_past_a_short_horizon_pickle(kwargs, mode):
    games = Games(2, seed=1, autoreset_mode=mode, **kwargs)
    games.reset()
    for _ in range(3):
        games.step(GROW)
        assert state_of(pickle.loads(pickle.dumps(games))) == state_of(games)


# -- arguments, uses, the lock ------------------------------------------------------------

@pytest.mark.parametrize("kwargs, error, message", [
    ({"n": 0}, ValueError, "Games(): argument 'n' must be an integer from 1 to 67108864, not 0"),
    ({"frogs": 33}, ValueError, "Games(): argument 'frogs' must be an integer from 1 to 32, not 33"),
    ({"first_player": 3}, ValueError, "Games(): argument 'first_player' must be an integer from 1 to 2, not 3"),
    ({"agent_player": 0}, ValueError, "Games(): argument 'agent_player' must be an integer from 1 to 2, not 0"),
    ({"horizon": 0}, ValueError, "Games(): argument 'horizon' must be an integer from 1 to 4294967295, not 0"),
    ({"shaping": float("nan")}, ValueError, "Games(): argument 'shaping' must be a finite number, not nan"),
    ({"shaping": "1"}, TypeError, "Games(): argument 'shaping' must be a finite number, not 'str'"),
    ({"opponent": "greedier"}, ValueError, "Games(): argument 'opponent' must be 'random', 'greedy', 'alphabeta:D' (D from 1 to 8), 'mcts:S' (S from 1 to 1000000), a quorvels_board.Player or Puct, None or a callable, not 'greedier'"),
    ({"opponent": "alphabeta:9"}, ValueError, "Games(): argument 'opponent' must be 'random', 'greedy', 'alphabeta:D' (D from 1 to 8), 'mcts:S' (S from 1 to 1000000), a quorvels_board.Player or Puct, None or a callable, not 'alphabeta:9'"),
    ({"opponent": "mcts:0"}, ValueError, "Games(): argument 'opponent' must be 'random', 'greedy', 'alphabeta:D' (D from 1 to 8), 'mcts:S' (S from 1 to 1000000), a quorvels_board.Player or Puct, None or a callable, not 'mcts:0'"),
    ({"threads": 0}, ValueError, "Games(): argument 'threads' must be an integer from 1 to 256, not 0"),
    ({"opponent": 3}, TypeError, "Games(): argument 'opponent' must be 'random', 'greedy', 'alphabeta:D' (D from 1 to 8), 'mcts:S' (S from 1 to 1000000), a quorvels_board.Player or Puct, None or a callable, not 'int'"),
    ({"autoreset_mode": "next_step"}, ValueError,
     "Games(): argument 'autoreset_mode' must be 'NextStep', 'SameStep' or 'Disabled', not 'next_step'"),
    ({"obs_dtype": np.float32}, TypeError,
     "Games(): argument 'obs_dtype' must be 'float32', 'uint8' or 'bool', not 'type'"),
    ({"masks": 1}, TypeError, "Games(): argument 'masks' must be True or False, not 'int'"),
    ({"seed": -1}, ValueError, "Games(): argument 'seed' must be None or an integer from 0 to 18446744073709551615, not -1"),
    ({"first_game": 2**64}, ValueError,
     "Games(): argument 'first_game' must be an integer from 0 to 18446744073709551615, not 18446744073709551616"),
    ({"openings": bytes(65)}, ValueError,
     "Games(): argument 'openings' must be None or a buffer of k * 64 cell codes (0 to 3), not 65 bytes"),
    ({"openings": bytes([4] * 64)}, ValueError,
     "Games(): argument 'openings' must be None or a buffer of k * 64 cell codes (0 to 3), not 4 at byte 0"),
    ({"openings": [[3] * 8] * 8}, TypeError,
     "Games(): argument 'openings' must be None or a buffer of k * 64 cell codes (0 to 3), not 'list'"),
])
def test_the_constructor_refuses_what_is_not_a_game(kwargs, error, message):
    with pytest.raises(error) as raised:
        Games(**kwargs)
    assert str(raised.value) == message


@pytest.mark.parametrize("call, error, message", [
    (lambda g: g.reset(where=np.array([4])), ValueError,
     "Games.reset(): argument 'where' must hold game indices from 0 to 3, not 4 at index 0"),
    (lambda g: g.reset(where=np.array([0, -1])), ValueError,
     "Games.reset(): argument 'where' must hold game indices from 0 to 3, not -1 at index 1"),
    (lambda g: g.reset(where=np.array([True, False])), ValueError,
     "Games.reset(): argument 'where' must be None, a 1-D buffer of 4 booleans or a 1-D buffer of game indices, "
     "not 2 booleans"),
    (lambda g: g.reset(where=np.array([0.0, 1.0])), ValueError,
     "Games.reset(): argument 'where' must be None, a 1-D buffer of 4 booleans or a 1-D buffer of game indices, "
     "not values of format 'd'"),
    (lambda g: g.reset(where=np.zeros((4, 1), np.bool_)), ValueError,
     "Games.reset(): argument 'where' must be None, a 1-D buffer of 4 booleans or a 1-D buffer of game indices, "
     "not a 2-D buffer"),
    (lambda g: g.reset(where=[True] * 4), TypeError,
     "Games.reset(): argument 'where' must be None, a 1-D buffer of 4 booleans or a 1-D buffer of game indices, "
     "not 'list'"),
    (lambda g: g.reset(mask=np.zeros((4, ACTIONS), np.bool_)), ValueError,
     "Games.reset(): argument 'mask' must be None with masks=False"),
    (lambda g: g.play(0), ValueError, "Games.play() plays a Games of one game, not of 4"),
    (lambda g: g.observe(3), ValueError, "Games.observe(): argument 'player' must be 0, 1 or 2, not 3"),
])
def test_the_calls_refuse_bad_arguments_and_change_nothing(call, error, message):
    games = Games(4, seed=9, masks=False)
    games.reset()
    games.step(GROW)
    before = state_of(games)
    with pytest.raises(error) as raised:
        call(games)
    assert str(raised.value) == message
    assert state_of(games) == before


def test_a_reset_where_names_games_by_mask_or_index():
    games = Games(6, seed=1, autoreset_mode="Disabled")
    games.reset()
    for _ in range(3):
        games.step(GROW)
    plies = np.asarray(games.plies).tolist()
    games.reset(where=np.array([0, 2, 2]))
    plies[0] = plies[2] = 0
    assert np.asarray(games.plies).tolist() == plies
    games.reset(where=np.array([False, True, False, False, False, True]))
    plies[1] = plies[5] = 0
    assert np.asarray(games.plies).tolist() == plies


@pytest.mark.parametrize("action, error, message", [
    (True, ValueError, "action must be an id from 0 to 512, not True"),
    (np.bool_(False), ValueError, "action must be an id from 0 to 512, not np.False_"),
    (513, ValueError, "action must be an id from 0 to 512, not 513"),
    (-(2**70), ValueError, f"action must be an id from 0 to 512, not {-(2**70)}"),
    (np.uint64(2**64 - 1), ValueError, "action must be an id from 0 to 512, not 18446744073709551615"),
    (1.0, TypeError, "action must be an integer id, not 'float'"),
])
def test_play_refuses_what_is_not_an_id(action, error, message):
    games = Games(1, seed=2, opponent=PositionOpponent())
    with pytest.raises(RuntimeError) as raised:
        games.play(0)
    assert str(raised.value) == "reset() must be called before step()"
    games.reset()
    before = state_of(games)
    with pytest.raises(error) as raised:
        games.play(action)
    assert str(raised.value) == message
    assert state_of(games) == before


GAMES_IN_USE = "Games object is in use by another call (on another thread or further up this one)"
BOARDS_IN_USE = "Boards object is in use by another call (on another thread or further up this one)"

# Every call of a Games and a call of its Boards, made while a step of the games runs.
REENTRANT_CALLS = {
    "reset": lambda g: g.reset(),
    "step": lambda g: g.step(GROW),
    "play": lambda g: g.play(GROW),
    "play_outputs": lambda g: g.play_outputs(),
    "observe": lambda g: g.observe(),
    "legal_actions": lambda g: g.legal_actions(1),
    "copy": lambda g: g.copy(),
    "copy.copy": copy.copy,
    "copy.deepcopy": copy.deepcopy,
    "pickle": pickle.dumps,
    "__setstate__": lambda g: g.__setstate__((bytes(128), b"", 0, 0)),
    "to_move": lambda g: g.to_move,
    "plies": lambda g: g.plies,
    "started": lambda g: g.started,
    "seed": lambda g: g.seed,
    "boards.random_step": lambda g: g.boards.random_step(1),
    "boards.observe": lambda g: g.boards.observe(1),
}


@pytest.mark.parametrize("name", REENTRANT_CALLS)
def test_an_opponent_cannot_reenter_the_games_or_their_boards(name):
    call = REENTRANT_CALLS[name]
    seen = []

    def opponent(obs, legal):
        with pytest.raises(RuntimeError) as raised:
            call(games)
        seen.append(str(raised.value))
        return np.full(len(obs), GROW)

    games = Games(2, seed=1, opponent=opponent, first_player=2)
    games.reset()
    before = state_of(games)
    games.step(np.asarray(games.legal_actions()).argmax(axis=1))
    assert seen == [BOARDS_IN_USE if name.startswith("boards.") else GAMES_IN_USE] * 2
    assert state_of(games) != before


@pytest.mark.testext
@pytest.mark.parametrize("n, releases", [(4095, 0), (4096, 1)])
@pytest.mark.parametrize("call", [lambda g: g.reset(), lambda g: g.step(GROW), lambda g: g.observe(),
                                  lambda g: g.legal_actions()])
def test_large_batches_give_up_the_lock_unless_a_callable_plays(testext, n, releases, call):
    games = Games(n, seed=1)
    games.reset()
    before = testext.lock_releases()
    call(games)
    assert testext.lock_releases() - before == releases
    with_callable = Games(n, seed=1, opponent=lambda obs, legal: np.full(len(obs), GROW, np.int64))
    with_callable.reset()
    before = testext.lock_releases()
    with_callable.step(GROW)
    assert testext.lock_releases() == before


def test_threads_on_one_games_either_take_it_whole_or_are_refused():
    # Large enough that the calls give up the lock and overlap.
    games = Games(8192, seed=1, frogs=3)
    games.reset(seed=1)
    calls = {"step": lambda: games.step(GROW), "reset": lambda: games.reset(seed=1),
             "read": lambda: (games.observe(), games.plies, pickle.dumps(games), games.copy())}
    done: dict[str, int] = {name: 0 for name in calls}
    refused: list[str] = []
    start = threading.Barrier(4)

    def run(name: str) -> None:
        start.wait()
        for _ in range(40):
            try:
                calls[name]()
                done[name] += 1
            except RuntimeError as error:
                refused.append(str(error))

    threads = [threading.Thread(target=run, args=(name,)) for name in ("step", "step", "reset", "read")]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert set(refused) <= {GAMES_IN_USE}
    # Whatever the order, the games are those of a reset(seed=1) and some steps after it.
    final = state_of(games)
    twin = Games(8192, seed=1, frogs=3)
    twin.reset(seed=1)
    for _ in range(done["step"] + 1):
        if state_of(twin) == final:
            break
        twin.step(GROW)
    assert state_of(twin) == final


@pytest.mark.parametrize("hold", [
    lambda games, opponent: setattr(opponent, "games", games),
    # A play() out held by the games whose exporter holds them back.
    lambda games, opponent: games.play_outputs(obs=HeldOut(games, np.zeros((4, 8, 8), np.float32))),
], ids=["opponent", "play-out"])
def test_a_cycle_through_the_games_is_collected(hold):
    opponent = PositionOpponent()
    games = Games(1, seed=4, opponent=opponent)
    hold(games, opponent)
    games.reset()
    games.play(GROW)
    gone = weakref.ref(opponent)
    del games, opponent
    gc.collect()
    assert gone() is None


class HeldOut:
    """A buffer that holds a reference to the games it is an out of."""

    def __init__(self, games: Games, array: np.ndarray) -> None:
        self.games, self.array = games, array

    def __buffer__(self, flags: int) -> memoryview:
        return memoryview(self.array)


@pytest.mark.parametrize("cells", [bytes([255]) * 64, bytes([3]) * 64, bytes([2, 3, 4, 255] * 16)],
                         ids=["not-codes", "lily-pads", "mixed"])
def test_cells_the_caller_left_without_frogs_end_the_game_on_the_next_step(cells):
    games = Games(3, seed=8)
    games.reset()
    games.boards.__setstate__(cells * 3)
    assert [o.reshape(4, 64).astype(int).tolist() for o in np.asarray(games.observe())] == [planes(cells, 1)] * 3
    assert np.asarray(games.legal_actions()).tolist() == [mask(cells, 1)] * 3 == [[False] * GROW + [True]] * 3
    _, _, rewards, terminated, truncated, outcome, _ = games.step(GROW)
    assert np.asarray(terminated).all() and not np.asarray(truncated).any()
    assert np.asarray(rewards).tolist() == [0.0] * 3 and np.asarray(outcome).tolist() == [0] * 3
    games.step(GROW)  # NextStep: new openings
    assert all(bytes(row).count(0) == 2 and bytes(row).count(1) == 2 for row in np.asarray(games.cells).reshape(3, 64))
