"""quorvels_board.Puct: the batched AlphaZero-style search with a Python evaluator, against the plain
search of search_model.py; its draws over batch cuts, threads and copies; what the evaluator is handed;
the evaluators it refuses, each leaving the games and the object as they were."""

from __future__ import annotations

import copy
import hashlib
import pickle

import numpy as np
import pytest

import search_model
from played_games import episode_frames, on_two_threads, played_games, positions, replayed
from quorvels_board import GROW, Games, Puct
from search_model import Settings


def state(games: Games) -> tuple[bytes, bytes, bytes]:
    return (bytes(games.cells), bytes(games.to_move), bytes(games.plies))


def planes(cells: bytes, side: int) -> np.ndarray:
    """A leaf's planes for its side to move: own frogs, other frogs, lily pads, empty cells."""
    codes = np.frombuffer(cells, np.uint8)
    return np.stack([codes == side - 1, codes == 2 - side, codes == 2, codes == 3]).astype(np.float32)


def evaluation(leaf_planes: bytes) -> tuple[np.ndarray, float]:
    """Logits and a value in [-1, 1] drawn from a hash of the leaf's planes."""
    rng = np.random.default_rng(int.from_bytes(hashlib.sha256(leaf_planes).digest()[:8], "little"))
    return rng.normal(0.0, 2.0, 513).astype(np.float32), float(np.float32(rng.uniform(-1, 1)))


def fixed(observations, masks):
    rows = [evaluation(row.tobytes()) for row in np.asarray(observations)]
    return (np.array([row[0] for row in rows], np.float32).reshape(len(rows), 513),
            np.array([row[1] for row in rows], np.float32))


def results(found) -> tuple[list, list, list]:
    actions, visits, values = found
    return np.asarray(actions).tolist(), np.asarray(visits).tolist(), np.asarray(values).tolist()


@pytest.mark.testext
@pytest.mark.parametrize("settings", [
    Settings(1, fraction=0.0, temperature=0.0),
    Settings(12, fraction=0.0, temperature=0.0),
    Settings(24, fraction=0.25, alpha=0.3, temperature=1.0),
    Settings(16, c_init=2.5, c_base=10.0, fraction=0.5, alpha=1.7, temperature=0.5),
])
def test_the_search_is_the_reference_search(testext, settings):
    # A short horizon that many walks reach, and some games ended at the root.
    horizon = 7
    games = played_games(9, 4, seed=2, first_game=3, horizon=horizon, frogs=1)
    roots = positions(games)
    assert any(search_model.ending(root, horizon) is not None for root in roots)
    assert any(search_model.ending(root, horizon) is None for root in roots)
    search = Puct(settings.simulations, c_init=settings.c_init, c_base=settings.c_base,
                  dirichlet_alpha=settings.alpha, dirichlet_fraction=settings.fraction,
                  temperature=settings.temperature, seed=11)
    actions, visits, values = results(search.search(games, fixed))

    def evaluate(cells, side):
        return evaluation(planes(cells, side).tobytes())

    for g, root in enumerate(roots):
        draws = search_model.Draws(testext.philox4x32_10, 11, 3 + g)
        ply, expected, value = search_model.puct(root, horizon, settings, evaluate, draws)
        assert {i: n for i, n in enumerate(visits[g]) if n} == expected
        assert (actions[g], values[g]) == (ply, float(np.float32(value)))


def test_the_same_results_over_batch_cuts_threads_and_calls():
    whole = played_games(10, 3, seed=11)
    search = Puct(20, seed=7)
    first = [results(search.search(whole, fixed)) for _ in range(2)]
    assert first[0] != first[1]  # the draws go on from call to call
    halves = [played_games(4, 3, seed=11), played_games(6, 3, seed=11, first_game=4)]
    split = Puct(20, seed=7, threads=3)
    second = []
    for _ in range(2):
        parts = [results(split.search(half, fixed)) for half in halves]
        second.append(tuple(parts[0][k] + parts[1][k] for k in range(3)))
    assert second == first


@pytest.mark.parametrize("duplicate", [copy.copy, copy.deepcopy, lambda search: pickle.loads(pickle.dumps(search))])
def test_copies_and_pickles_search_on_as_the_original(duplicate):
    games = played_games(7, 2, first_game=5)
    search = Puct(9, c_init=2.0, c_base=500.0, dirichlet_alpha=0.7, dirichlet_fraction=0.4, temperature=0.5,
                  seed=3, threads=2)
    search.search(games, fixed)
    twin = duplicate(search)
    settings = ("simulations", "c_init", "c_base", "dirichlet_alpha", "dirichlet_fraction", "temperature", "seed",
                "threads")
    assert [getattr(twin, name) for name in settings] == [9, 2.0, 500.0, 0.7, 0.4, 0.5, 3, 2]
    for _ in range(2):
        assert results(twin.search(games, fixed)) == results(search.search(games, fixed))


def test_the_evaluator_sees_each_waves_leaves():
    games = played_games(6, 4, seed=2)
    seen = []

    def recording(observations, masks):
        obs, mask = np.asarray(observations), np.asarray(masks)
        seen.append((obs.copy(), mask.copy()))
        assert (observations.readonly, masks.readonly) == (True, True)
        assert (obs.dtype, mask.dtype) == (np.float32, np.int8)
        assert obs.shape[1:] == (4, 8, 8) and mask.shape == (len(obs), 513) and 1 <= len(obs) <= 6
        return fixed(observations, masks)

    actions, visits, _ = results(Puct(15, seed=1).search(games, recording))
    assert len(seen) == 16
    # Wave 0: the roots, as the games show them.
    assert np.array_equal(seen[0][0], np.asarray(games.observe()))
    assert np.array_equal(seen[0][1], np.asarray(games.legal_actions()).astype(np.int8))
    # Every leaf's mask holds its planes' legal ids (the planes read as red to move).
    for obs, mask in seen:
        for leaf_planes, leaf_mask in zip(obs.reshape(len(obs), 4, 64), mask):
            cells = bytes(np.select([leaf_planes[0] == 1, leaf_planes[1] == 1, leaf_planes[2] == 1], [0, 1, 2], 3)
                          .astype(np.uint8))
            assert np.flatnonzero(leaf_mask).tolist() == search_model.legal(cells, 1)
    legal = np.asarray(games.legal_actions())
    for g in range(6):
        assert legal[g][actions[g]] and sum(visits[g]) == 15
        assert set(np.flatnonzero(visits[g])) <= set(np.flatnonzero(legal[g]))


def test_games_that_have_ended_are_not_evaluated():
    games = played_games(5, 4, horizon=4)  # every game reaches the horizon
    calls = []
    actions, visits, values = results(Puct(6, seed=1).search(games, lambda obs, masks: calls.append(1)))
    assert calls == []
    assert actions == [GROW] * 5 and values == [0.0] * 5 and not any(map(any, visits))


def float64_evaluator(observations, masks):
    logits, values = fixed(observations, masks)
    return logits.astype(np.float64), values.astype(np.float64)


def test_float64_outputs_are_taken_as_their_float32():
    games = played_games(5, 2, seed=8)
    assert results(Puct(10, seed=4).search(games, float64_evaluator)) == \
        results(Puct(10, seed=4).search(games, fixed))


def test_illegal_ids_logits_are_not_read():
    def spoiled(observations, masks):
        logits, values = fixed(observations, masks)
        logits[np.asarray(masks) == 0] = np.nan
        return logits, values

    games = played_games(5, 2, seed=8)
    assert results(Puct(10, seed=4).search(games, spoiled)) == results(Puct(10, seed=4).search(games, fixed))


class Boom(Exception):
    pass


def raising(logits, values, masks):
    raise Boom("no network")


def a_list(logits, values, masks):
    return [logits, values]


def three(logits, values, masks):
    return logits, values, values


def narrow(logits, values, masks):
    return logits[:, :512].copy(), values


def column(logits, values, masks):
    return logits, values.reshape(-1, 1).copy()


def integers(logits, values, masks):
    return logits.astype(np.int64), values


def nested(logits, values, masks):
    return logits.tolist(), values


def strided(logits, values, masks):
    return np.repeat(logits, 2, axis=1)[:, ::2], values


def nan_value(logits, values, masks):
    values[-1] = np.nan
    return logits, values


def large_value(logits, values, masks):
    values[0] = 1.5
    return logits, values


def legal_logit(spoil):
    def fault(logits, values, masks):
        logits[-1, np.flatnonzero(masks[-1])[-1]] = spoil
        return logits, values
    return fault


def last_legal(masks):
    return f"[{len(masks) - 1}, {np.flatnonzero(masks[-1])[-1]}]"


PREFIX = "Puct.search(): the evaluator"


@pytest.mark.parametrize("wave", [0, 3])
@pytest.mark.parametrize("fault, error, message", [
    (raising, RuntimeError, lambda m, masks: f"{PREFIX} raised Boom"),
    (a_list, TypeError, lambda m, masks: f"{PREFIX} must return a pair (logits, values), not 'list'"),
    (three, TypeError, lambda m, masks: f"{PREFIX} must return a pair (logits, values), not a tuple of 3"),
    (narrow, ValueError, lambda m, masks: f"{PREFIX}'s logits must have shape ({m}, 513), not ({m}, 512)"),
    (column, ValueError, lambda m, masks: f"{PREFIX}'s values must have shape ({m},), not ({m}, 1)"),
    (integers, TypeError, lambda m, masks: f"{PREFIX}'s logits must be float32 or float64, not items of format 'l'"),
    (nested, TypeError, lambda m, masks: f"{PREFIX}'s logits must be a buffer of float32 or float64, not 'list'"),
    (strided, ValueError, lambda m, masks: f"{PREFIX}'s logits must be C-contiguous"),
    (nan_value, ValueError, lambda m, masks: f"{PREFIX}'s values[{m - 1}] is nan, not a number from -1 to 1"),
    (large_value, ValueError, lambda m, masks: f"{PREFIX}'s values[0] is 1.5, not a number from -1 to 1"),
    (legal_logit(np.nan), ValueError,
     lambda m, masks: f"{PREFIX}'s logits{last_legal(masks)} (a legal id) is nan, not a finite number"),
    (legal_logit(-np.inf), ValueError,
     lambda m, masks: f"{PREFIX}'s logits{last_legal(masks)} (a legal id) is -inf, not a finite number"),
])
def test_a_bad_evaluator_fails_and_leaves_everything_as_it_was(wave, fault, error, message):
    games = played_games(6, 3, seed=9)
    before = state(games)
    search = Puct(8, seed=5)
    calls = []

    def faulty(observations, masks):
        logits, values = fixed(observations, masks)
        calls.append(np.asarray(masks).copy())
        return fault(logits, values, calls[-1]) if len(calls) == wave + 1 else (logits, values)

    with pytest.raises(error) as raised:
        search.search(games, faulty)
    assert len(calls) == wave + 1
    assert str(raised.value) == message(len(calls[-1]), calls[-1])
    if fault is raising:
        assert type(raised.value.__cause__) is Boom and str(raised.value.__cause__) == "no network"
    assert state(games) == before
    # The failed search drew nothing: the object searches on as a new one would.
    assert results(search.search(games, fixed)) == results(Puct(8, seed=5).search(games, fixed))


def test_what_is_no_exception_passes_unchanged():
    def interrupted(observations, masks):
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt) as raised:
        Puct(4, seed=1).search(played_games(2, 1), interrupted)
    assert raised.value.__cause__ is None


def test_a_search_from_inside_its_evaluator_is_refused():
    games = played_games(3, 1)
    search = Puct(4, seed=2)
    inner = []

    def reentrant(observations, masks):
        inner.append(len(inner))
        return search.search(games, fixed)

    with pytest.raises(RuntimeError) as raised:
        search.search(games, reentrant)
    assert str(raised.value) == f"{PREFIX} raised RuntimeError"
    assert str(raised.value.__cause__) == ("Puct object is in use by another call (on another thread "
                                           "or further up this one)")
    assert inner == [0]
    assert results(search.search(games, fixed)) == results(Puct(4, seed=2).search(games, fixed))


def test_an_evaluator_cannot_step_the_games_it_is_searching():
    games = played_games(3, 1)
    before = state(games)

    def stepping(observations, masks):
        games.step(np.full(3, GROW))

    with pytest.raises(RuntimeError) as raised:
        Puct(2, seed=1).search(games, stepping)
    assert str(raised.value.__cause__) == ("Games object is in use by another call (on another thread "
                                           "or further up this one)")
    assert state(games) == before


@pytest.mark.testext
def test_the_pools_are_made_once_for_searches_of_one_size(testext):
    games = played_games(16, 2, seed=6)
    search = Puct(300, seed=1)
    pools, edges = [], []
    for _ in range(6):
        search.search(games, fixed)
        pool, used = testext.puct_pools(search)
        pools.append(pool)
        edges.append(used)
    assert pools[1:] == [pools[0]] * 5
    # No more edges than a leaf's plies at each of a game's nodes.
    assert max(edges) <= 16 * 301 * 211


@pytest.mark.testext
@pytest.mark.parametrize("n, releases", [(4095, False), (4096, True)])
def test_large_batches_give_up_the_lock(testext, n, releases):
    games = Games(n, opponent=None, seed=1)
    games.reset()
    search = Puct(1, seed=1)
    before = testext.lock_releases()
    search.search(games, lambda obs, masks: (np.zeros((len(masks), 513), np.float32), np.zeros(len(masks))))
    assert (testext.lock_releases() > before) == releases


def test_attributes_and_repr():
    search = Puct(50, c_init=1.5, c_base=100, dirichlet_alpha=0.1, dirichlet_fraction=0, temperature=0, seed=12,
                  threads=2)
    assert (search.simulations, search.c_init, search.c_base, search.dirichlet_alpha, search.dirichlet_fraction,
            search.temperature, search.seed, search.threads) == (50, 1.5, 100.0, 0.1, 0.0, 0.0, 12, 2)
    assert repr(search) == ("<quorvels_board.Puct simulations=50 c_init=1.5 c_base=100.0 dirichlet_alpha=0.1 "
                            "dirichlet_fraction=0.0 temperature=0.0 threads=2>")
    assert repr(Puct()) == ("<quorvels_board.Puct simulations=200 c_init=1.25 c_base=19652.0 dirichlet_alpha=0.3 "
                            "dirichlet_fraction=0.25 temperature=1.0 threads=1>")
    with pytest.raises(AttributeError):
        search.simulations = 3


def number(name: str, rule: str, shown: str) -> str:
    return f"Puct(): argument '{name}' must be a finite number {rule}, not {shown}"


@pytest.mark.parametrize("call, error, message", [
    (lambda: Puct(0), ValueError, "Puct(): argument 'simulations' must be an integer from 1 to 4194302, not 0"),
    (lambda: Puct(4194303), ValueError,
     "Puct(): argument 'simulations' must be an integer from 1 to 4194302, not 4194303"),
    (lambda: Puct(2.0), TypeError,
     "Puct(): argument 'simulations' must be an integer from 1 to 4194302, not 'float'"),
    (lambda: Puct(c_init=0.0), ValueError, number("c_init", "greater than 0", "0.0")),
    (lambda: Puct(c_init=float("inf")), ValueError, number("c_init", "greater than 0", "inf")),
    (lambda: Puct(c_base=1e39), ValueError, number("c_base", "greater than 0", "1e+39")),
    (lambda: Puct(c_base=10**400), ValueError, number("c_base", "greater than 0", str(10**400))),
    (lambda: Puct(dirichlet_alpha=-0.5), ValueError, number("dirichlet_alpha", "greater than 0", "-0.5")),
    (lambda: Puct(dirichlet_alpha="0.3"), TypeError, number("dirichlet_alpha", "greater than 0", "'str'")),
    (lambda: Puct(dirichlet_fraction=1.01), ValueError, number("dirichlet_fraction", "from 0 to 1", "1.01")),
    (lambda: Puct(dirichlet_fraction=float("nan")), ValueError, number("dirichlet_fraction", "from 0 to 1", "nan")),
    (lambda: Puct(temperature=-1), ValueError, number("temperature", "of at least 0", "-1")),
    (lambda: Puct(temperature=None), TypeError, number("temperature", "of at least 0", "'NoneType'")),
    (lambda: Puct(threads=0), ValueError, "Puct(): argument 'threads' must be an integer from 1 to 256, not 0"),
    (lambda: Puct().search(3, fixed), TypeError,
     "Puct.search(): argument 'games' must be a quorvels_board.Games, not 'int'"),
    (lambda: Puct().search(Games(1), 3), TypeError, "Puct.search(): argument 'evaluator' must be callable, not 'int'"),
    (lambda: Puct(evaluator=3), TypeError, "Puct(): argument 'evaluator' must be None or callable, not 'int'"),
    (lambda: Puct().search(Games(1)), TypeError,
     "Puct.search(): no evaluator was given and none is bound (Puct(..., evaluator=...))"),
    (lambda: Puct().actions(Games(1)), TypeError,
     "Puct.actions(): the Puct has no evaluator (Puct(..., evaluator=...))"),
    (lambda: Puct(evaluator=fixed).actions(3), TypeError,
     "Puct.actions(): argument 'games' must be a quorvels_board.Games, not 'int'"),
    (lambda: Games(2, opponent=Puct()), ValueError,
     "Games(): argument 'opponent' must be a quorvels_board.Puct with an evaluator (Puct(..., evaluator=...)), "
     "not one without"),
])
def test_errors(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value) == message


@pytest.mark.parametrize("state", [(b"\0" * 15,), b"\0" * 16, (b"\0" * 16, 0), ("x" * 16,)])
def test_setstate_refuses_what_is_no_draw_counts(state):
    with pytest.raises(ValueError) as raised:
        Puct().__setstate__(state)
    assert str(raised.value) == "Puct.__setstate__(): the state must be a tuple (counts,) of bytes, 16 a game"


@pytest.mark.parametrize("spoil", [None, "shape", "value", "raise"])
def test_no_reference_is_kept_on_success_or_failure(spoil):
    import sys

    games = played_games(4, 1)
    logits = np.zeros((4, 513), np.float32)
    values = np.zeros(4, np.float32) if spoil != "value" else np.full(4, np.nan, np.float32)
    narrow = logits[:, :512]
    error = Boom("no network")

    def evaluator(observations, masks):
        if spoil == "raise":
            raise error.with_traceback(None)  # else each raise adds to its traceback
        return (narrow if spoil == "shape" else logits), values

    def run():
        try:
            search.search(games, evaluator)
        except (ValueError, RuntimeError):
            pass

    search = Puct(3, seed=1)
    watched = (games, evaluator, logits, values, narrow, error, search)
    run()  # the raised exception keeps its traceback (and through it the evaluator's frame) until the next
    before = [sys.getrefcount(item) for item in watched]
    for _ in range(3):
        run()
    assert [sys.getrefcount(item) for item in watched] == before


def test_two_threads_on_one_search_either_search_or_are_refused():
    import time

    games = played_games(4096, 1)

    def slow(observations, masks):
        time.sleep(0.001)  # gives the lock to the other thread
        return np.zeros((len(masks), 513), np.float32), np.zeros(len(masks), np.float32)

    search = Puct(3, seed=1)
    outcomes = on_two_threads(lambda: results(search.search(games, slow)))
    expected = results(Puct(3, seed=1).search(games, slow))
    searched = [outcome for outcome in outcomes if not isinstance(outcome, str)]
    assert searched[:1] == [expected]
    refused = [outcome for outcome in outcomes if isinstance(outcome, str)]
    assert refused == ["Puct object is in use by another call (on another thread or further up this one)"] * \
        (2 - len(searched))


def test_trees_larger_than_the_machine_are_refused_before_they_are_made():
    games = played_games(4096, 0)
    search = Puct(4194302, seed=1)
    with pytest.raises(MemoryError) as raised:
        search.search(games, fixed)
    assert str(raised.value) == ("Puct.search(): the trees of 4096 games of 4194302 simulations do not fit in "
                                 "this machine's memory")


# -- a bound evaluator: actions(games) and the Puct as the opponent of Games ----------------------

def test_actions_are_the_searchs_actions_with_the_bound_evaluator():
    games = played_games(9, 3, seed=4)
    bound = Puct(10, seed=6, evaluator=fixed)
    searched = Puct(10, seed=6)
    for _ in range(2):  # the draws go on alike
        actions = bound.actions(games)
        assert (actions.format, actions.shape, actions.readonly) == ("h", (9,), True)
        assert np.asarray(actions).tolist() == np.asarray(searched.search(games, fixed)[0]).tolist()
    # search() given no evaluator takes the bound one; one given replaces it for that call.
    assert results(Puct(10, seed=6, evaluator=fixed).search(games)) == results(Puct(10, seed=6).search(games, fixed))
    zeros = Puct(10, seed=6, evaluator=fixed).search(games, constant)
    assert results(zeros) == results(Puct(10, seed=6).search(games, constant))


def constant(observations, masks):
    return np.zeros((len(masks), 513), np.float32), np.zeros(len(masks), np.float32)


class Network:
    """An evaluator with state of its own, picklable unless told not to be."""

    def __init__(self, picklable=True):
        self.picklable = picklable
        self.calls = 0

    def __call__(self, observations, masks):
        self.calls += 1
        return fixed(observations, masks)

    def __reduce__(self):
        if not self.picklable:
            raise TypeError("this network does not pickle")
        return Network, (self.picklable,)


@pytest.mark.parametrize("duplicate, shared", [
    (copy.copy, True), (copy.deepcopy, False), (lambda search: pickle.loads(pickle.dumps(search)), False)])
def test_copies_and_pickles_carry_the_evaluator(duplicate, shared):
    network = Network()
    search = Puct(6, seed=3, evaluator=network)
    games = played_games(5, 2)
    search.actions(games)
    twin = duplicate(search)
    assert (twin.evaluator is network) == shared and type(twin.evaluator) is Network
    assert np.asarray(twin.actions(games)).tolist() == np.asarray(search.actions(games)).tolist()


def test_pickling_needs_a_picklable_evaluator():
    with pytest.raises(TypeError) as raised:
        pickle.dumps(Puct(evaluator=Network(picklable=False)))
    assert str(raised.value) == "this network does not pickle"


def test_the_evaluator_attribute_and_repr():
    search = Puct(5, seed=1, evaluator=constant)
    assert search.evaluator is constant and Puct().evaluator is None
    assert repr(search) == ("<quorvels_board.Puct simulations=5 c_init=1.25 c_base=19652.0 dirichlet_alpha=0.3 "
                            f"dirichlet_fraction=0.25 temperature=1.0 threads=1 evaluator={constant!r}>")
    with pytest.raises(AttributeError):
        search.evaluator = fixed


def test_an_evaluator_that_refers_back_to_its_puct_is_collected():
    import gc
    import weakref

    network = Network()
    network.search = Puct(3, seed=1, evaluator=network)
    gone = weakref.ref(network)
    del network
    gc.collect()
    assert gone() is None


@pytest.mark.parametrize("threads", [1, 2])
@pytest.mark.parametrize("agent_player", [1, 2])
def test_a_puct_opponent_replies_as_its_actions_on_the_same_games(threads, agent_player):
    opponent = Puct(8, seed=11, threads=threads, evaluator=fixed)
    # Four frogs a side: no first reply ends a game, which would make the reset draw another opening.
    pairs, twin = replayed(opponent, agent_player, steps=10, n=24, frogs=4)
    for played, mirrored in pairs:
        assert np.array_equal(played, mirrored)
    assert not np.array_equal(pairs[0][0], pairs[-1][0])
    # Both drew the same words on every game index: the same counts, the same next plies.
    assert pickle.dumps(opponent) == pickle.dumps(twin)


def test_a_seeded_reset_replays_and_restarts_the_pucts_streams():
    opponent = Puct(6, seed=7, evaluator=fixed)
    games = Games(12, opponent=opponent, agent_player=2, seed=1, frogs=4)  # the Puct replies in the reset too

    first = episode_frames(games, 4, seed=3)
    assert all(np.array_equal(a, b) for a, b in zip(first, episode_frames(games, 4, seed=3)))
    assert not all(np.array_equal(a, b) for a, b in zip(first, episode_frames(games, 4)))


class Flaky:
    """The fixed evaluator, failing while told to."""

    def __init__(self):
        self.failing = False

    def __call__(self, observations, masks):
        if self.failing:
            raise Boom("no network")
        return fixed(observations, masks)


@pytest.mark.parametrize("call", ["step", "play"])
def test_a_failing_evaluator_fails_the_step_and_leaves_games_and_puct_as_they_were(call):
    n = 1 if call == "play" else 16
    games = Games(n, opponent=Puct(6, seed=2, evaluator=Flaky()), seed=4, frogs=4, autoreset_mode="Disabled")
    _, mask = games.reset()
    games.step(np.asarray(mask).argmax(axis=1))
    twin = copy.deepcopy(games)
    ids = np.asarray(games.legal_actions()).argmax(axis=1)
    before = state(games)
    games.opponent.evaluator.failing = True
    with pytest.raises(RuntimeError) as raised:
        games.play(int(ids[0])) if call == "play" else games.step(ids)
    assert str(raised.value) == "the Puct opponent: the evaluator raised Boom"
    assert type(raised.value.__cause__) is Boom
    assert state(games) == before
    games.opponent.evaluator.failing = False
    assert pickle.dumps(games.opponent) == pickle.dumps(twin.opponent)
    for _ in range(3):
        ids = np.asarray(games.legal_actions()).argmax(axis=1)
        games.step(ids)
        twin.step(ids)
        assert state(games) == state(twin)


@pytest.mark.parametrize("duplicate", [
    copy.copy, copy.deepcopy, lambda games: pickle.loads(pickle.dumps(games)), lambda games: games.copy()])
def test_copies_of_games_play_on_with_a_copy_of_their_puct(duplicate):
    opponent = Puct(6, seed=2, evaluator=fixed)
    games = Games(16, opponent=opponent, seed=6)
    _, mask = games.reset()
    games.step(np.asarray(mask).argmax(axis=1))
    twin = duplicate(games)
    assert twin.opponent is not opponent and twin.opponent.evaluator is fixed
    assert pickle.dumps(twin.opponent) == pickle.dumps(opponent)
    for _ in range(3):
        ids = np.asarray(games.legal_actions()).argmax(axis=1)
        games.step(ids)
        twin.step(ids)
        assert state(games) == state(twin)
    assert games.opponent is opponent


def test_a_puct_held_by_a_step_is_refused_to_its_own_evaluator():
    other = played_games(2, 1)

    def reentrant(observations, masks):
        opponent.actions(other)

    opponent = Puct(3, seed=1, evaluator=reentrant)
    games = Games(4, opponent=opponent, seed=1)
    games.reset()
    before = state(games)
    with pytest.raises(RuntimeError) as raised:
        games.step(GROW)
    assert str(raised.value) == "the Puct opponent: the evaluator raised RuntimeError"
    assert str(raised.value.__cause__) == ("Puct object is in use by another call (on another thread "
                                           "or further up this one)")
    assert state(games) == before
