"""The players of the game core (greedy, alpha-beta, UCT, PUCT) against plain Python references
(search_model.py over env_model.py), through the test extension."""

from __future__ import annotations

import hashlib
import math

import pytest

np = pytest.importorskip("numpy")

import env_model  # noqa: E402
import search_model  # noqa: E402
from search_model import GROW, Position, Settings  # noqa: E402

pytestmark = pytest.mark.testext

HORIZON = 200


def random_games(seed: int, count: int, frogs: int = 2, most_plies: int = 30,
                 horizon: int = HORIZON) -> list[Position]:
    """Games from openings as the env draws them, after 0 to most_plies random plies, none over."""
    rng = np.random.default_rng(seed)
    games = []
    while len(games) < count:
        cells = bytearray([3] * 64)
        for cell, code in zip(rng.choice(64, 2 * frogs, replace=False), [0] * frogs + [1] * frogs):
            cells[cell] = code
        position = Position(bytes(cells), 1, 0)
        for _ in range(rng.integers(0, most_plies + 1)):
            if search_model.ending(position, horizon) is not None:
                break
            plies = search_model.legal(position.cells, position.side)
            position = search_model.after(position, plies[rng.integers(len(plies))])
        if search_model.ending(position, horizon) is None:
            games.append(position)
    return games


def columns(games: list[Position]) -> tuple[bytes, bytes, bytes]:
    return (b"".join(game.cells for game in games), bytes(game.side for game in games),
            np.array([game.plies for game in games], np.uint32).tobytes())


def int16s(data: bytes) -> list[int]:
    return np.frombuffer(data, np.int16).tolist()


def board(rows: list[str], side: int = 1, plies: int = 0) -> Position:
    """A position from eight rows of R (red), B (blue), o (lily pad) and . (empty)."""
    codes = {"R": 0, "B": 1, "o": 2, ".": 3}
    return Position(bytes(codes[c] for row in rows for c in row), side, plies)


# A red frog whose grow covers blue's only frog: the grow wins at once, any
# move lets blue grow over red's frogs and win.
ONE_WINNING_PLY = board([
    "........",
    "........",
    "........",
    "...RB...",
    "........",
    "........",
    "........",
    "........",
])

# Games that have ended with their side to move: no frog of it, nobody able to
# change a cell, and the horizon reached.
ENDED = [
    (board(["B......."] + ["........"] * 7), "terminated"),
    (board(["RoBo....", "oooo....", "........", "........", "........", "........", "......oo", "......oB"], side=2),
     "terminated"),
    (board(["R......."] + ["........"] * 6 + [".......B"], plies=HORIZON), "truncated"),
]


# --- greedy --------------------------------------------------------------------

def test_greedy_plays_a_ply_of_its_best_set(testext):
    games = random_games(1, 80, frogs=3)
    plies = int16s(testext.players_greedy(*columns(games), HORIZON, (5, 0), 1))
    for game, ply in zip(games, plies):
        assert ply in search_model.greedy_choices(game.cells, game.side)


def test_greedy_draws_its_ties_uniformly(testext):
    # Every move adds a frog, and the grow covers one of blue's: all plies tie.
    game = board(["........", "........", "...RB...", "........", "........", "........", "......B.", "........"])
    choices = search_model.greedy_choices(game.cells, game.side)
    assert len(choices) == 8 and GROW in choices
    drawn = [int16s(testext.players_greedy(*columns([game]), HORIZON, (seed, 0), 1))[0] for seed in range(450)]
    counts = [drawn.count(ply) for ply in sorted(choices)]
    assert set(drawn) == choices and min(counts) > 25  # 50 expected each


# --- alpha-beta ------------------------------------------------------------------

@pytest.mark.parametrize("depth, frogs, count, most_plies", [(1, 3, 40, 30), (2, 3, 30, 16), (3, 2, 10, 6)])
def test_alphabeta_is_minimax(testext, depth, frogs, count, most_plies):
    games = random_games(depth, count, frogs=frogs, most_plies=most_plies)
    # Some of them close to the horizon, so that truncation is searched too.
    horizons = [game.plies + 1 + k % 3 if k % 4 == 0 else HORIZON for k, game in enumerate(games)]
    for game, horizon in zip(games, horizons):
        plies, scores, visited = testext.players_alphabeta(*columns([game]), horizon, depth, (3, 0), 1)
        value, best = search_model.minimax_best(game, depth, horizon)
        assert np.frombuffer(scores, np.int32).tolist() == [value]
        assert int16s(plies)[0] in best
        assert visited >= 1


def test_alphabeta_sees_a_win_and_draws_among_equals(testext):
    plies, scores, _ = testext.players_alphabeta(*columns([ONE_WINNING_PLY]), HORIZON, 2, (0, 0), 1)
    assert int16s(plies) == [GROW] and np.frombuffer(scores, np.int32).tolist() == [search_model.WIN - 1]
    game, best = next((game, best) for game in random_games(9, 20, frogs=2, most_plies=2)
                      for _, best in [search_model.minimax_best(game, 2, HORIZON)] if len(best) > 1)
    drawn = {int16s(testext.players_alphabeta(*columns([game]), HORIZON, 2, (seed, 0), 1)[0])[0]
             for seed in range(60)}
    assert drawn == best


# --- every player on games that have ended --------------------------------------------

def test_ended_games_get_the_grow_and_their_value(testext):
    games = [game for game, _ in ENDED]
    for game, end in ENDED:
        assert search_model.ending(game, HORIZON) == end
    values = [search_model.ended_value(game, end) for game, end in ENDED]
    assert values == [-1, 1, 0]
    data = columns(games)
    assert int16s(testext.players_greedy(*data, HORIZON, (1, 0), 1)) == [GROW] * 3
    plies, scores, _ = testext.players_alphabeta(*data, HORIZON, 3, (1, 0), 1)
    assert int16s(plies) == [GROW] * 3
    assert np.frombuffer(scores, np.int32).tolist() == [v * search_model.WIN for v in values]
    plies, uct_values, visits, _, nodes, _ = testext.players_uct(*data, HORIZON, 50, 2.0, (1, 0), 1, 1)
    assert int16s(plies) == [GROW] * 3 and np.frombuffer(uct_values, np.float32).tolist() == values
    assert not np.frombuffer(visits, np.uint32).any() and nodes == 3
    plies, visits, puct_values, refusals, _, edges = testext.players_puct(
        *data, HORIZON, Settings(20).as_tuple(), (1, 0), 1, fixed_evaluator, 1)
    assert int16s(plies) == [GROW] * 3 and np.frombuffer(puct_values, np.float32).tolist() == values
    assert not np.frombuffer(visits, np.uint32).any() and refusals == [] and edges == 0


# --- UCT -------------------------------------------------------------------------

def test_uct_puts_its_visits_on_the_one_winning_ply(testext):
    plies, values, visits, *_ = testext.players_uct(*columns([ONE_WINNING_PLY]), HORIZON, 400, 2.0, (2, 0), 1, 1)
    visits = np.frombuffer(visits, np.uint32)
    legal = search_model.legal(ONE_WINNING_PLY.cells, 1)
    assert int16s(plies) == [GROW]
    assert visits.sum() == 400 and set(np.flatnonzero(visits)) == set(legal)
    assert visits[GROW] > 0.5 * 400
    assert np.frombuffer(values, np.float32)[0] > 0.5


def test_uct_chooses_the_most_visited_of_its_legal_plies(testext):
    games = random_games(4, 30, frogs=3)
    plies, values, visits, played, nodes, _ = testext.players_uct(*columns(games), HORIZON, 120, 2.0, (4, 0), 1, 1)
    visits = np.frombuffer(visits, np.uint32).reshape(len(games), 513)
    for game, ply, row in zip(games, int16s(plies), visits):
        assert set(np.flatnonzero(row)) <= set(search_model.legal(game.cells, game.side))
        assert row.sum() == 120 and row[ply] == row.max()
    assert np.all(np.abs(np.frombuffer(values, np.float32)) <= 1)
    assert nodes <= len(games) * 121 and played > len(games) * 120


@pytest.mark.parametrize("threads", [1, 3])
def test_uct_memory_is_a_tree_a_thread_however_long_the_search(testext, threads):
    games = random_games(5, 6)
    pools = {}
    for simulations in (1000, 20000):
        # Three searches on one player: the pool is made once.
        *_, nodes, pools[simulations] = testext.players_uct(*columns(games), HORIZON, simulations, 2.0, (5, 0),
                                                          threads, 3)
        assert nodes <= 6 * (simulations + 1)
    # Room for the nodes one search may make on each thread, and nothing that
    # grows with the games or the searches' length besides.
    node_bytes = pools[1000] / (threads * 1001)
    assert node_bytes == int(node_bytes) and pools[20000] == node_bytes * threads * 20001


# --- PUCT --------------------------------------------------------------------------

def evaluation(cells: bytes, side: int) -> tuple[np.ndarray, float]:
    """A fixed evaluator: logits and a value in [-1, 1] drawn from a hash of the leaf."""
    rng = np.random.default_rng(int.from_bytes(hashlib.sha256(cells + bytes([side])).digest()[:8], "little"))
    return rng.normal(0.0, 2.0, 513).astype(np.float32), float(np.float32(rng.uniform(-1, 1)))


def fixed_evaluator(planes: bytes, masks: bytes, boards: bytes, sides: bytes) -> tuple[bytes, bytes]:
    m = len(sides)
    rows = [evaluation(boards[64 * i:64 * i + 64], sides[i]) for i in range(m)]
    logits = np.array([row[0] for row in rows], np.float32).reshape(m, 513)
    values = np.array([row[1] for row in rows], np.float32)
    return logits.tobytes(), values.tobytes()


def run_puct(testext, games, settings, seed=11, threads=1, evaluator=fixed_evaluator, searches=1, horizon=HORIZON):
    plies, visits, values, refusals, pool, edges = testext.players_puct(
        *columns(games), horizon, settings.as_tuple(), (seed, 0), threads, evaluator, searches)
    return (int16s(plies), np.frombuffer(visits, np.uint32).reshape(len(games), 513),
            np.frombuffer(values, np.float32).tolist(), refusals, pool, edges)


@pytest.fixture
def philox(testext):
    return testext.philox4x32_10


@pytest.mark.parametrize("settings", [
    Settings(1, fraction=0.0, temperature=0.0),
    Settings(12, fraction=0.0, temperature=0.0),
    Settings(24, fraction=0.25, alpha=0.3, temperature=1.0),
    Settings(16, c_init=2.5, c_base=10.0, fraction=0.5, alpha=1.7, temperature=0.5),
])
def test_puct_is_the_reference_search(testext, philox, settings):
    games = random_games(6, 6, frogs=2, most_plies=4) + [ONE_WINNING_PLY]
    horizon = 6  # many walks reach it
    plies, visits, values, refusals, _, _ = run_puct(testext, games, settings, horizon=horizon)
    assert refusals == []
    for g, game in enumerate(games):
        draws = search_model.Draws(philox, 11, g)
        ply, expected, value = search_model.puct(game, horizon, settings, evaluation, draws)
        assert {int(i): int(n) for i, n in enumerate(visits[g]) if n} == expected
        assert plies[g] == ply and values[g] == value


def test_puct_with_the_zero_evaluator_spreads_over_the_priors(testext):
    def zeros(planes, masks, boards, sides):
        return bytes(4 * 513 * len(sides)), bytes(4 * len(sides))

    game = random_games(7, 1, frogs=2, most_plies=0)[0]
    legal = search_model.legal(game.cells, game.side)
    assert all(search_model.ending(search_model.after(game, ply), HORIZON) is None for ply in legal)
    plies, visits, values, *_ = run_puct(testext, [game], Settings(3 * len(legal), fraction=0.0, temperature=0.0),
                                         evaluator=zeros)
    # Equal priors and no value anywhere: every ply is tried once before any twice.
    assert visits[0][legal].tolist() == [3] * len(legal) and visits[0].sum() == 3 * len(legal)
    assert plies[0] in legal and values == [0.0]


def test_puct_hands_out_observations_and_masks_of_its_leaves(testext):
    seen = []

    def recording(planes, masks, boards, sides):
        m = len(sides)
        planes = np.frombuffer(planes, np.float32).reshape(m, 4, 64)
        masks = np.frombuffer(masks, np.uint8).reshape(m, 513)
        for i in range(m):
            cells, side = boards[64 * i:64 * i + 64], sides[i]
            own, other = side - 1, 2 - side
            codes = np.frombuffer(cells, np.uint8)
            assert np.array_equal(planes[i], np.stack([codes == own, codes == other, codes == 2, codes == 3]))
            assert np.flatnonzero(masks[i]).tolist() == search_model.legal(cells, side)
            seen.append((cells, side))
        return fixed_evaluator(b"", b"", boards, sides)

    games = random_games(8, 4)
    run_puct(testext, games, Settings(10), evaluator=recording)
    assert len(seen) == 4 * 11
    assert [side for _, side in seen[:4]] == [game.side for game in games]


class Faulty:
    """The fixed evaluator with one fault in one wave: `fault(logits, values, masks)` spoils the arrays."""

    def __init__(self, wave, fault):
        self.wave, self.fault, self.calls = wave, fault, 0

    def __call__(self, planes, masks, boards, sides):
        logits, values = fixed_evaluator(planes, masks, boards, sides)
        self.calls += 1
        if self.calls != self.wave + 1:
            return logits, values
        logits = np.frombuffer(logits, np.float32).reshape(len(sides), 513).copy()
        values = np.frombuffer(values, np.float32).copy()
        self.fault(logits, values, np.frombuffer(masks, np.uint8).reshape(len(sides), 513))
        return logits.tobytes(), values.tobytes()


def spoil_value(logits, values, masks):
    values[2] = np.nan


def spoil_legal_logit(logits, values, masks):
    assert len(values) >= 4
    legal = np.flatnonzero(masks[1])
    logits[1, legal[0]] = np.inf
    logits[3, legal[0]] = -np.inf  # a later row: the first bad row is the one refused


def spoil_illegal_logits(logits, values, masks):
    logits[masks == 0] = np.nan  # read nowhere


@pytest.mark.parametrize("wave", [0, 5])
@pytest.mark.parametrize("fault, refused", [
    (spoil_value, lambda masks: [(2, -1)]),
    (spoil_legal_logit, lambda masks: [(1, int(np.flatnonzero(masks[1])[0]))]),
    (spoil_illegal_logits, lambda masks: []),
])
def test_a_refused_evaluation_changes_nothing(testext, wave, fault, refused):
    games = random_games(9, 5)
    settings = Settings(8)
    clean = run_puct(testext, games, settings)
    masks_of_wave = []

    def fault_noting_masks(logits, values, masks):
        masks_of_wave.append(masks.copy())
        fault(logits, values, masks)

    faulty = run_puct(testext, games, settings, evaluator=Faulty(wave, fault_noting_masks))
    assert faulty[3] == refused(masks_of_wave[0])
    assert faulty[0] == clean[0] and np.array_equal(faulty[1], clean[1]) and faulty[2] == clean[2]


def test_puct_memory_stays_bounded(testext):
    games = random_games(10, 4)
    pools = [run_puct(testext, games, Settings(300), searches=s)[4] for s in (1, 6)]
    *_, edges = run_puct(testext, games, Settings(300))
    assert pools[0] == pools[1]
    assert edges <= 4 * 301 * 211


# --- the same plies whatever the threads and the cut of the batch ----------------------

def play_all(testext, kind, games, threads, first_game=0):
    data = columns(games)
    key = (21, first_game)
    if kind == "greedy":
        return [int16s(testext.players_greedy(*data, HORIZON, key, threads))]
    if kind == "alphabeta":
        plies, scores, _ = testext.players_alphabeta(*data, HORIZON, 2, key, threads)
        return [int16s(plies), np.frombuffer(scores, np.int32).tolist()]
    if kind == "uct":
        plies, values, visits, *_ = testext.players_uct(*data, HORIZON, 60, 2.0, key, threads, 1)
        return [int16s(plies), np.frombuffer(values, np.float32).tolist(), np.frombuffer(visits, np.uint32).tolist()]
    plies, visits, values, *_ = testext.players_puct(*data, HORIZON, Settings(20).as_tuple(), key, threads,
                                                    fixed_evaluator, 1)
    return [int16s(plies), np.frombuffer(values, np.float32).tolist(), np.frombuffer(visits, np.uint32).tolist()]


@pytest.mark.parametrize("kind", ["greedy", "alphabeta", "uct", "puct"])
def test_plies_do_not_depend_on_threads_or_the_cut(testext, kind):
    games = random_games(12, 70, frogs=3)
    whole = play_all(testext, kind, games, 1)
    for threads in (2, 5):
        assert play_all(testext, kind, games, threads) == whole
    first, second = play_all(testext, kind, games[:23], 3), play_all(testext, kind, games[23:], 2, first_game=23)
    assert [a + b for a, b in zip(first, second)] == whole
    if kind != "alphabeta":  # its draws only break ties
        assert play_all(testext, kind, games, 1, first_game=1) != whole


# --- the threads' pool ----------------------------------------------------------------------

@pytest.mark.parametrize("threads, count, chunk", [
    (1, 10, 3), (2, 1, 4), (3, 7, 7), (3, 8, 7), (4, 100, 1), (4, 1000, 32), (5, 33, 4), (16, 20, 1), (3, 0, 2),
])
def test_the_pool_runs_every_index_once(testext, threads, count, chunk):
    covers, _ = testext.worker_pool_cover(threads, count, chunk, -1)
    assert np.frombuffer(covers, np.uint32).tolist() == [1] * count


def test_the_pool_hands_a_held_up_threads_chunks_to_the_others(testext):
    # Thread 1's first chunk waits until the other 63 indices are done: only
    # the others can have run them, its own 15 further chunks among them.
    covers, chunks = testext.worker_pool_cover(4, 64, 1, 1)
    assert np.frombuffer(covers, np.uint32).tolist() == [1] * 64
    assert sum(chunks) == 64 and chunks[1] <= 1


# --- the players by name ---------------------------------------------------------------------

@pytest.mark.parametrize("name, canonical", [
    ("random", "random"), ("greedy", "greedy"), ("alphabeta:1", "alphabeta:1"), ("alphabeta:8", "alphabeta:8"),
    ("mcts:1", "mcts:1"), ("mcts:400", "mcts:400"), ("mcts:1000000", "mcts:1000000"),
    ("alphabeta:0", None), ("alphabeta:9", None), ("alphabeta:03", None), ("alphabeta:+3", None),
    ("alphabeta:", None), ("alphabeta", None), ("mcts:0", None), ("mcts:1000001", None), ("mcts: 4", None),
    ("mcts:4 ", None), ("mcts:99999999999999999999", None), ("Greedy", None), ("", None), ("greedy\0", None),
])
def test_player_names(testext, name, canonical):
    assert testext.player_named(name) == canonical
