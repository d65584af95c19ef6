"""The game of quorvels_env: its definition, and every step of BatchGame against a one-board model."""

from __future__ import annotations

import dataclasses

import pytest

np = pytest.importorskip("numpy")
quorvels_env = pytest.importorskip("quorvels_env")

import env_model  # noqa: E402
from quorvels_env import BatchGame, GameSpec  # noqa: E402


def test_defaults_are_the_documented_game():
    assert dataclasses.asdict(GameSpec()) == {
        "frogs": 2, "openings": (), "first_player": 1, "horizon": 200, "shaping": 0.0,
    }
    with pytest.raises(dataclasses.FrozenInstanceError):
        GameSpec().horizon = 5  # type: ignore[misc]


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"frogs": 0}, "GameSpec: frogs must be an integer from 1 to 32, not 0"),
        ({"frogs": 33}, "GameSpec: frogs must be an integer from 1 to 32, not 33"),
        ({"frogs": True}, "GameSpec: frogs must be an integer from 1 to 32, not True"),
        ({"first_player": 3}, "GameSpec: first_player must be 1 or 2, not 3"),
        ({"horizon": 0}, "GameSpec: horizon must be a positive integer, not 0"),
        ({"horizon": 2.5}, "GameSpec: horizon must be a positive integer, not 2.5"),
        ({"shaping": float("nan")}, "GameSpec: shaping must be a finite number, not nan"),
        ({"openings": (bytes(63),)}, "GameSpec: opening 0 must be 64 cell bytes from 0 to 3"),
        ({"openings": (bytes(64), bytes([4] * 64))}, "GameSpec: opening 1 must be 64 cell bytes from 0 to 3"),
    ],
)
def test_bad_definitions_are_refused(kwargs, message):
    with pytest.raises(ValueError) as error:
        GameSpec(**kwargs)
    assert str(error.value) == message


@pytest.mark.parametrize("frogs", [1, 2, 9, 32])
def test_random_openings_place_distinct_frogs_uniformly(frogs):
    games = 20000
    game = BatchGame(games, GameSpec(frogs=frogs), opponent=None, seed=1)
    game.reset()
    cells = game.cells
    for code, count in ((0, frogs), (1, frogs), (3, 64 - 2 * frogs)):
        assert ((cells == code).sum(axis=1) == count).all()
    if frogs < 32:
        # Every cell holds each colour about equally often (a loose bound: 3.5 standard deviations at one frog).
        for code in (0, 1):
            per_cell = (cells == code).sum(axis=0) / (games * frogs / 64)
            assert 0.8 < per_cell.min() and per_cell.max() < 1.2, per_cell
    assert (game.plies == 0).all() and (game.to_move == 1).all()


@pytest.mark.parametrize("opponent, kind, shown", [("bogus", ValueError, "'bogus'"), (3, TypeError, "'int'")])
def test_an_unknown_opponent_is_refused(opponent, kind, shown):
    with pytest.raises(kind) as error:
        BatchGame(2, opponent=opponent)
    assert str(error.value) == (
        "Games(): argument 'opponent' must be 'random', 'greedy', 'alphabeta:D' (D from 1 to 8), 'mcts:S' "
        f"(S from 1 to 1000000), a quorvels_board.Player or Puct, None or a callable, not {shown}")


def test_fixed_openings_are_drawn_from_the_given_ones():
    first = bytes([3] * 62 + [0, 1])
    second = bytes([0] + [3] * 62 + [1])
    game = BatchGame(200, GameSpec(openings=(first, second)), opponent=None, seed=3)
    game.reset()
    rows = {bytes(row) for row in game.cells}
    assert rows == {first, second}


def test_an_opening_that_is_already_over_is_refused():
    # Red's only frog is walled in by lily pads: nobody can change anything.
    stuck = bytearray([2] * 64)
    stuck[0], stuck[63] = 0, 1
    game = BatchGame(4, GameSpec(openings=(bytes(stuck),)), opponent=None)
    with pytest.raises(ValueError) as error:
        game.reset()
    assert str(error.value) == "no opening that does not end at once was drawn in 100 tries"


def random_actions(rng, mask):
    """Mostly legal ids (uniform over the mask), now and then any id, legal or not."""
    legal = np.where(mask == 1, rng.random(mask.shape), -1.0).argmax(axis=1)
    anything = rng.integers(0, 513, size=len(mask))
    return np.where(rng.random(len(mask)) < 0.1, anything, legal).astype(np.int64)


@pytest.mark.parametrize("obs_dtype", ["float32", "uint8", "bool"])
def test_self_play_follows_the_model(obs_dtype):
    game_spec = GameSpec(frogs=2, horizon=40)
    game = BatchGame(48, game_spec, opponent=None, seed=11, obs_dtype=obs_dtype)
    obs, mask = game.reset(seed=11)
    rng = np.random.default_rng(5)
    seen = {"terminated": 0, "truncated": 0, "resets": 0}
    # NextStep: the games that ended in a step start again in the next.
    resetting = np.zeros(game.num_games, dtype=bool)
    for _ in range(150):
        before = [bytearray(row) for row in game.cells]
        mover = game.to_move
        plies = game.plies
        actions = random_actions(rng, mask)
        obs, rewards, terminated, truncated, mask = game.step(actions)
        for i in range(game.num_games):
            if resetting[i]:
                seen["resets"] += 1
                assert (rewards[i], terminated[i], truncated[i], game.plies[i]) == (0.0, False, False, 0)
                assert bytes(game.cells[i]).count(0) == bytes(game.cells[i]).count(1) == 2
                continue
            env_model.play(before[i], int(mover[i]), int(actions[i]))
            after = bytes(before[i])
            assert after == bytes(game.cells[i])
            ended = env_model.over(after, 3 - int(mover[i]))
            cut = not ended and plies[i] + 1 >= game_spec.horizon
            reward = env_model.outcome(after) * (1 if mover[i] == 1 else -1) if ended else 0
            assert (bool(terminated[i]), bool(truncated[i]), rewards[i]) == (ended, cut, reward)
            assert (game.to_move[i], game.plies[i]) == (3 - mover[i], plies[i] + 1)
            seen["terminated"] += ended
            seen["truncated"] += cut
        resetting = terminated | truncated
        # The observation and the mask are the side to move's.
        for i in range(0, game.num_games, 7):
            side = int(game.to_move[i])
            assert np.flatnonzero(mask[i][:512]).tolist() == env_model.moves(bytes(game.cells[i]), side)
            assert mask[i][512] == 1
            planes = [game.cells[i] == code for code in (side - 1, 2 - side, 2, 3)]
            assert obs.dtype == np.dtype(obs_dtype) and (obs[i].reshape(4, 64) == planes).all()
    assert min(seen.values()) > 0, seen


class Recorder:
    """A seeded random opponent that keeps the ids it chose."""

    def __init__(self, seed):
        self.rng = np.random.default_rng(seed)
        self.calls = []

    def __call__(self, obs, mask):
        assert obs.dtype == np.float32 and mask.dtype == np.int8 and obs.shape == (len(mask), 4, 8, 8)
        chosen = np.where(mask == 1, self.rng.random(mask.shape), -1.0).argmax(axis=1)
        self.calls.append(chosen)
        return chosen


@pytest.mark.parametrize("agent, first, shaping", [(1, 1, 0.0), (2, 1, 0.0), (1, 2, 0.5), (2, 2, 0.25)])
def test_play_against_an_opponent_follows_the_model(agent, first, shaping):
    game_spec = GameSpec(frogs=3, horizon=30, first_player=first, shaping=shaping)
    opponent = Recorder(9)
    game = BatchGame(32, game_spec, opponent=opponent, agent_player=agent, seed=2)
    obs, mask = game.reset()
    rng = np.random.default_rng(4)
    other = 3 - agent
    ends = 0
    resetting = np.zeros(game.num_games, dtype=bool)
    for _ in range(80):
        before = [bytearray(row) for row in game.cells]
        plies = game.plies
        actions = random_actions(rng, mask)
        opponent.calls.clear()
        obs, rewards, terminated, truncated, mask = game.step(actions)
        replies = iter(np.concatenate(opponent.calls[:1] or [np.zeros(0, int)]).tolist())
        for i in range(game.num_games):
            if resetting[i]:
                assert (rewards[i], terminated[i], truncated[i]) == (0.0, False, False)
                assert game.plies[i] == (0 if first == agent else 1)
                if first != agent:
                    next(replies)  # the opponent's first ply of the new game, in the same round
                continue
            cells = before[i]
            lead = cells.count(agent - 1) - cells.count(other - 1)
            env_model.play(cells, agent, int(actions[i]))
            ended = env_model.over(bytes(cells), other)
            ply = plies[i] + 1
            if not ended and ply < game_spec.horizon:
                env_model.play(cells, other, next(replies))
                ply += 1
                ended = env_model.over(bytes(cells), agent)
            assert bytes(cells) == bytes(game.cells[i])
            cut = not ended and ply >= game_spec.horizon
            outcome = env_model.outcome(bytes(cells)) * (1 if agent == 1 else -1)
            shaped = shaping * (cells.count(agent - 1) - cells.count(other - 1) - lead) / 64
            assert (bool(terminated[i]), bool(truncated[i]), game.plies[i]) == (ended, cut, ply)
            assert rewards[i] == pytest.approx(outcome * ended + shaped)
            assert game.outcome[i] == (outcome if ended or cut else 0)
            ends += ended or cut
        resetting = terminated | truncated
        assert next(replies, None) is None  # every reply the opponent gave was used
        assert (obs[:, 0].reshape(-1, 64) == (game.cells == agent - 1)).all()
    assert ends > 0


@pytest.mark.parametrize("opponent", ["random", None])
def test_batches_cut_from_one_replay_it(opponent):
    game_spec = GameSpec(frogs=1, horizon=25)
    whole = BatchGame(24, game_spec, opponent=opponent, seed=6)
    parts = [BatchGame(8, game_spec, opponent=opponent, seed=6, first_game=k) for k in (0, 8, 16)]
    whole.reset()
    for part in parts:
        part.reset()
    rng = np.random.default_rng(2)
    for _ in range(60):
        actions = random_actions(rng, whole.mask)
        _, rewards, terminated, truncated, _ = whole.step(actions)
        cut = [part.step(actions[8 * k : 8 * k + 8]) for k, part in enumerate(parts)]
        assert (np.concatenate([part.cells for part in parts]) == whole.cells).all()
        assert (np.concatenate([c[1] for c in cut]) == rewards).all()
        assert (np.concatenate([c[2] for c in cut]) == terminated).all()
        assert (np.concatenate([c[3] for c in cut]) == truncated).all()
