"""Faults a new user meets: failed steps leave every game as it was, strict inputs, copies and pickles that play on."""

from __future__ import annotations

import copy
import pickle

import pytest

np = pytest.importorskip("numpy")
pytest.importorskip("gymnasium")
pytest.importorskip("pettingzoo")

from quorvels_board import Player, Puct  # noqa: E402
from quorvels_env import BatchGame, GameSpec  # noqa: E402
from quorvels_env.gym_env import QuorvelsEnv, QuorvelsVectorEnv  # noqa: E402
from quorvels_env.pettingzoo_env import env as aec_env  # noqa: E402
from quorvels_env.pettingzoo_env import raw_env  # noqa: E402

def game_state(game: BatchGame) -> tuple[bytes, ...]:
    """Everything a caller can read of the games, as bytes to compare."""
    return tuple(np.ascontiguousarray(a).tobytes() for a in (game.cells, game.to_move, game.plies))


def legal(game: BatchGame, rng: np.random.Generator) -> np.ndarray:
    """One legal id per game for the side the agent plays (or the side to move in self-play)."""
    side = game.to_move if game.opponent is None else game.agent_player
    mask = np.asarray(game.boards.legal_actions(side)).view(np.int8)
    return np.where(mask == 1, rng.random(mask.shape), -1.0).argmax(axis=1)


def frog_lead(observations, masks):
    """A network of no weights: flat priors, the value the frog lead."""
    obs = np.asarray(observations)
    lead = obs[:, 0].sum(axis=(1, 2)) - obs[:, 1].sum(axis=(1, 2))
    return np.zeros((len(obs), 513), np.float32), np.tanh(lead / 4).astype(np.float32)


class Opponent:
    """A seeded legal opponent, picklable, that can be told to fail at its next call."""

    def __init__(self, seed: int) -> None:
        self.rng = np.random.default_rng(seed)
        self.answer = None

    def __call__(self, obs, mask):
        if self.answer is not None:
            answer, self.answer = self.answer, None
            if isinstance(answer, Exception):
                raise answer
            return answer(len(mask))
        return np.where(mask == 1, self.rng.random(mask.shape), -1.0).argmax(axis=1)


@pytest.mark.parametrize(
    "answer, error, message",
    [
        (RuntimeError("the opponent broke"), RuntimeError, "the opponent broke"),
        (lambda m: np.full(m, 513), ValueError, "the opponent's actions must be ids from 0 to 512, not 513 at index 0"),
        (lambda m: np.full(m, -1), ValueError, "the opponent's actions must be ids from 0 to 512, not -1 at index 0"),
        (lambda m: np.full(m, 2**64 - 1, dtype=np.uint64), ValueError,
         "the opponent's actions must be ids from 0 to 512, not 18446744073709551615 at index 0"),
        (lambda m: np.zeros(m + 1, dtype=np.int64), ValueError, None),
        (lambda m: np.zeros(m, dtype=np.float64), ValueError, None),
        (lambda m: np.zeros(m, dtype=bool), ValueError, None),
    ],
)
@pytest.mark.parametrize("mode", ["NextStep", "SameStep"])
def test_an_opponent_that_fails_leaves_every_game_as_it_was(answer, error, message, mode):
    opponent = Opponent(1)
    game = BatchGame(16, GameSpec(frogs=1, horizon=30), opponent=opponent, autoreset_mode=mode, seed=3)
    game.reset(seed=3)
    rng = np.random.default_rng(4)
    for _ in range(5):
        game.step(legal(game, rng))
    before = game_state(game)
    twin = copy.deepcopy(game)
    actions = legal(game, rng)
    opponent.answer = answer
    with pytest.raises(error) as raised:
        game.step(actions)
    if message is not None:
        assert str(raised.value) == message
    assert game_state(game) == before
    # The failed step took nothing from the games: the next one plays as the copy's first does.
    twin.opponent.rng = copy.deepcopy(opponent.rng)
    mine, theirs = game.step(actions), twin.step(actions)
    assert all((a == b).all() for a, b in zip(mine, theirs))
    assert game_state(game) == game_state(twin)


@pytest.mark.parametrize(
    "out",
    [
        {"obs_out": np.zeros((8, 4, 8, 8), dtype=np.float64)},
        {"obs_out": np.zeros((7, 4, 8, 8), dtype=np.float32)},
        {"mask_out": np.zeros((8, 512), dtype=np.int8)},
        {"mask_out": np.zeros((8, 513), dtype=np.int8)[::2]},
        {"obs_out": np.zeros((8, 4, 8, 8), dtype=np.float32)[:, ::-1]},
    ],
)
def test_an_out_that_does_not_fit_is_refused_before_any_game_moves(out):
    game = BatchGame(8, seed=5)
    game.reset(seed=5)
    before = game_state(game)
    twin = copy.deepcopy(game)
    actions = np.full(8, 512)
    with pytest.raises((TypeError, ValueError)):
        game.step(actions, **out)
    assert game_state(game) == before
    mine, theirs = game.step(actions), twin.step(actions)
    assert all((a == b).all() for a, b in zip(mine, theirs))


def test_a_reset_mask_is_boolean_or_an_index_array():
    envs = QuorvelsVectorEnv(6, autoreset_mode="Disabled")
    envs.reset(seed=1)
    for _ in range(3):
        envs.step(np.full(6, 512))
    plies = envs.game.plies.copy()
    assert (plies > 0).all()
    envs.reset(options={"reset_mask": np.array([0, 2])})
    plies[[0, 2]] = 0
    assert envs.game.plies.tolist() == plies.tolist()
    envs.reset(options={"reset_mask": [False, True, False, False, False, True]})
    plies[[1, 5]] = 0
    assert envs.game.plies.tolist() == plies.tolist()
    for bad in (np.array([0.0, 1.0]), np.array([6]), np.array([-1]), np.array([True, False]), np.zeros((6, 1), bool)):
        with pytest.raises(ValueError):
            envs.reset(options={"reset_mask": bad})
    assert envs.game.plies.tolist() == plies.tolist()


@pytest.mark.parametrize("action", [True, False, np.bool_(True)])
def test_the_one_game_env_refuses_bools_as_the_aec_env_does(action):
    env = QuorvelsEnv()
    env.reset(seed=1)
    before = env.game.cells.copy()
    with pytest.raises(ValueError) as error:
        env.step(action)
    assert str(error.value) == f"action must be an id from 0 to 512, not {action!r}"
    assert (env.game.cells == before).all()


def test_the_raw_aec_env_refuses_a_step_before_reset():
    game = raw_env()
    with pytest.raises(RuntimeError) as error:
        game.step(0)
    assert str(error.value) == "reset() must be called before step()"


def vector_run(envs, steps, seed):
    rng = np.random.default_rng(seed)
    frames = []
    for t in range(steps):
        # Every other step the env's own legal draw, whose generator a copy must carry too.
        actions = envs.sample_actions() if t % 2 else legal(envs.game, rng)
        obs, rewards, terminated, truncated, infos = envs.step(actions)
        frames += [obs.copy(), rewards.copy(), terminated.copy(), truncated.copy(), envs.game.cells.copy()]
    return frames


def one_game_run(env, steps, seed):
    rng = np.random.default_rng(seed)
    frames = []
    info = {"action_mask": np.asarray(env.game.boards.legal_actions(env.game.agent_player)).view(np.int8)[0]}
    for t in range(steps):
        if t % 2:
            action = env.sample_action()
        else:
            action = int(np.flatnonzero(info["action_mask"])[rng.integers(info["action_mask"].sum())])
        obs, reward, terminated, truncated, info = env.step(action)
        frames += [obs.copy(), reward, terminated, truncated, env.game.cells.copy()]
        if terminated or truncated:
            obs, info = env.reset()
            frames.append(obs.copy())
    return frames


def aec_run(game, steps, seed):
    rng = np.random.default_rng(seed)
    frames = []
    for _ in range(steps):
        if not game.agents:
            game.reset()
        obs, reward, terminated, truncated, _ = game.last()
        frames += [obs["observation"].copy(), reward, terminated, truncated]
        if terminated or truncated:
            game.step(None)
        else:
            game.step(int(np.flatnonzero(obs["action_mask"])[rng.integers(obs["action_mask"].sum())]))
    return frames


def same(first, second):
    return len(first) == len(second) and all(np.array_equal(a, b) for a, b in zip(first, second))


def batch_run(game, steps, seed):
    rng = np.random.default_rng(seed)
    frames = []
    for t in range(steps):
        actions = game.sample_actions() if t % 2 else legal(game, rng)
        frames += [a.copy() for a in game.step(actions)] + [game.cells.copy()]
    return frames


MAKERS = {
    "BatchGame": (lambda: BatchGame(12, GameSpec(frogs=1, horizon=20), seed=1), lambda g: g.reset(seed=2), batch_run),
    "BatchGame self-play": (lambda: BatchGame(12, opponent=None, seed=1), lambda g: g.reset(seed=2), batch_run),
    "BatchGame callable": (lambda: BatchGame(12, opponent=Opponent(7), seed=1), lambda g: g.reset(seed=2), batch_run),
    "QuorvelsVectorEnv": (lambda: QuorvelsVectorEnv(12, GameSpec(frogs=1, horizon=20)), lambda e: e.reset(seed=2),
                          vector_run),
    "QuorvelsVectorEnv same step": (lambda: QuorvelsVectorEnv(12, autoreset_mode="SameStep"),
                                    lambda e: e.reset(seed=2), vector_run),
    "QuorvelsVectorEnv uint8 no copy": (lambda: QuorvelsVectorEnv(12, obs_dtype="uint8", copy=False),
                                        lambda e: e.reset(seed=2), vector_run),
    "QuorvelsVectorEnv callable": (lambda: QuorvelsVectorEnv(12, opponent=Opponent(8), autoreset_mode="Disabled"),
                                   lambda e: e.reset(seed=2), vector_run),
    "QuorvelsEnv": (lambda: QuorvelsEnv(GameSpec(frogs=1, horizon=20)), lambda e: e.reset(seed=2), one_game_run),
    "QuorvelsVectorEnv alphabeta": (lambda: QuorvelsVectorEnv(12, opponent="alphabeta:2"),
                                    lambda e: e.reset(seed=2), vector_run),
    "QuorvelsEnv mcts": (lambda: QuorvelsEnv(opponent="mcts:20"), lambda e: e.reset(seed=2), one_game_run),
    "BatchGame Player": (lambda: BatchGame(12, opponent=Player("greedy", seed=5), seed=1), lambda g: g.reset(seed=2),
                         batch_run),
    "QuorvelsVectorEnv Player": (lambda: QuorvelsVectorEnv(12, opponent=Player("mcts:10", seed=5, threads=2)),
                                 lambda e: e.reset(seed=2), vector_run),
    "QuorvelsEnv Player": (lambda: QuorvelsEnv(opponent=Player("mcts:10", seed=5)), lambda e: e.reset(seed=2),
                           one_game_run),
    "BatchGame Puct": (lambda: BatchGame(12, opponent=Puct(6, seed=5, evaluator=frog_lead), seed=1),
                       lambda g: g.reset(seed=2), batch_run),
    "QuorvelsEnv Puct": (lambda: QuorvelsEnv(opponent=Puct(6, seed=5, threads=2, evaluator=frog_lead)),
                         lambda e: e.reset(seed=2), one_game_run),
    "AEC env()": (lambda: aec_env(GameSpec(frogs=1, horizon=20)), lambda e: e.reset(seed=2), aec_run),
    "AEC raw_env()": (lambda: raw_env(GameSpec(frogs=1, horizon=20)), lambda e: e.reset(seed=2), aec_run),
}


@pytest.mark.parametrize("copy_first", [True, False], ids=["copy first", "original first"])
@pytest.mark.parametrize("how", ["deepcopy", "copy", "pickle"])
@pytest.mark.parametrize("name", list(MAKERS))
def test_a_copy_plays_exactly_as_the_original_would(name, how, copy_first):
    make, reset, run = MAKERS[name]
    original = make()
    reset(original)
    run(original, 25, seed=3)
    if how == "copy":
        made = copy.copy(original)
    elif how == "deepcopy":
        made = copy.deepcopy(original)
    else:
        made = pickle.loads(pickle.dumps(original))
    # Each plays on by itself: neither shares anything that the other's steps change.
    if copy_first:
        theirs = run(made, 40, seed=4)
        mine = run(original, 40, seed=4)
    else:
        mine = run(original, 40, seed=4)
        theirs = run(made, 40, seed=4)
    assert same(mine, theirs)


def test_an_unpicklable_opponent_is_refused_clearly():
    game = BatchGame(4, opponent=lambda obs, mask: np.zeros(len(mask), dtype=np.int64), seed=1)
    with pytest.raises((pickle.PicklingError, AttributeError, TypeError)):
        pickle.dumps(game)
