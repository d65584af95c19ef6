"""The Gymnasium envs of quorvels_env: registration, the checker, vector conventions, autoreset, seeding."""

from __future__ import annotations

import subprocess
import sys
import textwrap
import warnings

import pytest

np = pytest.importorskip("numpy")
gym = pytest.importorskip("gymnasium")

import quorvels_env  # noqa: E402
from gymnasium.utils.env_checker import check_env  # noqa: E402
from gymnasium.vector import AutoresetMode  # noqa: E402
from quorvels_board import Player, Puct  # noqa: E402
from quorvels_env import GameSpec  # noqa: E402
from quorvels_env.gym_env import QuorvelsEnv, QuorvelsVectorEnv  # noqa: E402

import env_model  # noqa: E402


def flat(observations, masks):
    return np.zeros((len(masks), 513), np.float32), np.zeros(len(masks), np.float32)


def legal_random(rng, mask):
    return np.where(mask == 1, rng.random(mask.shape), -1.0).argmax(axis=1)


@pytest.mark.parametrize("opponent, obs_dtype", [("random", "float32"), (None, "float32"), ("random", "uint8"),
                                                 (None, "bool"), (Player("mcts:10", seed=1), "float32"),
                                                 (Puct(8, seed=1, evaluator=flat), "uint8")])
def test_one_game_env_passes_the_checker(opponent, obs_dtype):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        # Made through the registry, the env has a game_spec: the checker then tries every render mode.
        env = gym.make("Quorvels-v0", opponent=opponent, render_mode="ansi", obs_dtype=obs_dtype).unwrapped
        check_env(env, skip_render_check=False)
    assert env.observation_space.dtype == np.dtype(obs_dtype)


def test_make_and_make_vec_give_the_envs():
    env = gym.make("Quorvels-v0", render_mode="ansi")
    assert isinstance(env.unwrapped, QuorvelsEnv)
    obs, info = env.reset(seed=3)
    assert obs.shape == (4, 8, 8) and info["action_mask"].shape == (513,)
    lines = env.render().splitlines()
    assert len(lines) == 9 and lines[8] == "ply 0, red to move, red 2 blue 2"
    envs = gym.make_vec("quorvels_env:Quorvels-v0", num_envs=6, vectorization_mode="vector_entry_point")
    assert isinstance(envs, QuorvelsVectorEnv) and envs.num_envs == 6
    self_play = gym.make_vec("QuorvelsSelfPlay-v0", num_envs=2, vectorization_mode="vector_entry_point")
    assert self_play.game.opponent is None


def test_the_module_qualified_id_works_from_a_fresh_interpreter():
    code = textwrap.dedent("""
        import sys
        import gymnasium as gym
        assert "quorvels_env" not in sys.modules
        env = gym.make("quorvels_env:Quorvels-v0")
        envs = gym.make_vec("quorvels_env:Quorvels-v0", num_envs=3, vectorization_mode="vector_entry_point")
        print(type(env.unwrapped).__name__, type(envs).__name__, envs.reset(seed=1)[0].shape)
    """)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert (done.returncode, done.stderr, done.stdout) == (0, "", "QuorvelsEnv QuorvelsVectorEnv (3, 4, 8, 8)\n")


@pytest.mark.parametrize("opponent", ["random", None])
def test_vector_batches_have_the_spaces_shapes_and_dtypes(opponent):
    envs = QuorvelsVectorEnv(16, opponent=opponent)
    obs, infos = envs.reset(seed=1)
    assert envs.single_action_space == gym.spaces.Discrete(513)
    assert envs.action_space == gym.spaces.MultiDiscrete([513] * 16)
    assert obs in envs.observation_space and obs.dtype == np.float32
    rng = np.random.default_rng(0)
    for _ in range(30):
        mask = infos["action_mask"]
        assert mask.dtype == np.int8 and mask.shape == (16, 513) and (mask[:, 512] == 1).all()
        assert infos["_action_mask"].all()
        actions = envs.action_space.sample(mask=tuple(mask))
        obs, rewards, terminated, truncated, infos = envs.step(actions)
        assert obs in envs.observation_space
        assert (rewards.dtype, terminated.dtype, truncated.dtype) == (np.float64, np.bool_, np.bool_)
        assert rewards.shape == terminated.shape == truncated.shape == (16,)
        # Planes are a partition of the board: exactly one plane holds each cell.
        assert (obs.sum(axis=1) == 1).all()


@pytest.mark.parametrize("copy", [True, False])
def test_copy_gives_fresh_arrays_and_no_copy_the_envs_own(copy):
    envs = QuorvelsVectorEnv(8) if copy else QuorvelsVectorEnv(8, copy=False)
    first, first_infos = envs.reset(seed=1)
    kept = first.copy()
    second, _, _, _, second_infos = envs.step(np.full(8, 512))
    assert (first is second) != copy and (first_infos["action_mask"] is second_infos["action_mask"]) != copy
    # A fresh array keeps what it showed; the env's own buffer shows the latest step.
    assert (first == kept).all() == copy


@pytest.mark.parametrize("copy", [True, False])
@pytest.mark.parametrize("obs_dtype, action_mask", [("uint8", True), ("bool", True), ("uint8", False),
                                                    ("float32", False)])
def test_every_obs_dtype_and_mask_form_plays_the_default_game(obs_dtype, action_mask, copy):
    envs = QuorvelsVectorEnv(16, autoreset_mode="SameStep", obs_dtype=obs_dtype, action_mask=action_mask, copy=copy)
    default = QuorvelsVectorEnv(16, autoreset_mode="SameStep")
    assert envs.single_observation_space == gym.spaces.Box(0, 1, (4, 8, 8), dtype=np.dtype(obs_dtype))
    obs, infos = envs.reset(seed=3)
    expected, expected_infos = default.reset(seed=3)
    assert ("action_mask" in infos) == action_mask
    ended = 0
    for _ in range(60):
        assert obs.dtype == np.dtype(obs_dtype) and obs in envs.observation_space
        assert (obs == expected).all()
        actions = default.sample_actions()
        obs, rewards, terminated, truncated, infos = envs.step(actions)
        expected, expected_rewards, *_, expected_infos = default.step(actions)
        assert (rewards == expected_rewards).all()
        if action_mask:
            assert (infos["action_mask"] == expected_infos["action_mask"]).all()
        if "final_obs" in expected_infos:
            ended += 1
            finished = expected_infos["_final_obs"]
            assert (infos["final_obs"][finished] == expected_infos["final_obs"][finished]).all()
    assert ended > 0


def run_until_an_end(envs, rng, infos):
    for _ in range(300):
        obs, rewards, terminated, truncated, infos = envs.step(legal_random(rng, infos["action_mask"]))
        if (terminated | truncated).any():
            return obs, rewards, terminated, truncated, infos
    raise AssertionError("no game ended in 300 steps")


def test_next_step_autoreset_starts_the_game_on_the_following_step():
    envs = QuorvelsVectorEnv(32, copy=True)
    assert envs.metadata["autoreset_mode"] == AutoresetMode.NEXT_STEP
    rng = np.random.default_rng(1)
    _, infos = envs.reset(seed=2)
    obs, rewards, terminated, truncated, infos = run_until_an_end(envs, rng, infos)
    ended = terminated | truncated
    assert (rewards[ended & terminated] != 0).any() or (rewards[ended] == 0).all()
    assert (infos["_outcome"] == ended).all()
    assert [infos["outcome"][i] for i in np.flatnonzero(ended)] == [
        env_model.outcome(bytes(envs.game.cells[i])) for i in np.flatnonzero(ended)]
    last_cells = envs.game.cells.copy()
    obs, rewards, terminated, truncated, infos = envs.step(legal_random(rng, infos["action_mask"]))
    assert (rewards[ended] == 0).all() and not terminated[ended].any() and not truncated[ended].any()
    assert (envs.game.plies[ended] == 0).all()
    assert ((envs.game.cells[ended] == 0).sum(axis=1) == 2).all()
    assert ((envs.game.cells[ended] == 1).sum(axis=1) == 2).all()
    assert (obs[ended, 0].reshape(-1, 64) == (envs.game.cells[ended] == 0)).all()
    # The games that went on were stepped, not reset.
    assert (envs.game.plies[~ended] > 2).all() and (envs.game.cells[~ended] != last_cells[~ended]).any()


def test_same_step_autoreset_returns_the_new_game_and_the_final_observation():
    envs = QuorvelsVectorEnv(32, autoreset_mode=AutoresetMode.SAME_STEP)
    assert envs.metadata["autoreset_mode"] == AutoresetMode.SAME_STEP
    rng = np.random.default_rng(3)
    _, infos = envs.reset(seed=4)
    obs, rewards, terminated, truncated, infos = run_until_an_end(envs, rng, infos)
    ended = terminated | truncated
    assert (infos["_final_obs"] == ended).all()
    for i in np.flatnonzero(ended):
        final = infos["final_obs"][i]
        cells = bytes(np.select([final[0] == 1, final[1] == 1, final[2] == 1], [0, 1, 2], 3).astype(np.uint8).reshape(64))
        assert env_model.over(cells, 1) and rewards[i] == env_model.outcome(cells)
    assert (envs.game.plies[ended] == 0).all()
    assert (obs[ended, 0].reshape(-1, 64) == (envs.game.cells[ended] == 0)).all()
    assert ((envs.game.cells[ended] == 3).sum(axis=1) == 60).all()


def test_disabled_autoreset_keeps_ended_games_until_reset_with_a_mask():
    envs = QuorvelsVectorEnv(32, autoreset_mode="Disabled", copy=True)
    rng = np.random.default_rng(5)
    _, infos = envs.reset(seed=6)
    _, _, terminated, truncated, infos = run_until_an_end(envs, rng, infos)
    ended = terminated | truncated
    frozen = envs.game.cells[ended].copy()
    _, rewards, terminated, truncated, infos = envs.step(legal_random(rng, infos["action_mask"]))
    assert (envs.game.cells[ended] == frozen).all()
    assert (rewards[ended] == 0).all() and not (terminated | truncated)[ended].any()
    going = envs.game.cells[~ended].copy()
    obs, infos = envs.reset(options={"reset_mask": ended})
    assert (envs.game.plies[ended] == 0).all() and (envs.game.cells[~ended] == going).all()
    # A partial reset returns every game's observation and mask, not only those of the new games.
    assert (obs == envs.game.observe()).all() and (infos["action_mask"] == envs.game.legal_actions()).all()


def trajectory(seed, steps=60, opponent="random"):
    envs = QuorvelsVectorEnv(64, opponent=opponent, copy=True)
    obs, infos = envs.reset(seed=seed)
    rng = np.random.default_rng(99)
    frames = [obs]
    for _ in range(steps):
        obs, rewards, terminated, truncated, infos = envs.step(legal_random(rng, infos["action_mask"]))
        frames += [obs, rewards, terminated, truncated, infos["action_mask"]]
    return frames


@pytest.mark.parametrize("opponent", ["random", None])
def test_the_same_seed_gives_the_same_trajectories(opponent):
    first, again, other = trajectory(7, opponent=opponent), trajectory(7, opponent=opponent), trajectory(8, opponent=opponent)
    assert all((a == b).all() for a, b in zip(first, again))
    assert not (first[0] == other[0]).all()


def test_reseeding_one_env_repeats_it():
    envs = QuorvelsVectorEnv(64, copy=True)
    start, _ = envs.reset(seed=12)
    random_steps = [envs.step(np.full(64, 512))[0] for _ in range(5)]
    again, _ = envs.reset(seed=12)
    assert (start == again).all()
    assert all((a == envs.step(np.full(64, 512))[0]).all() for a in random_steps)


@pytest.mark.parametrize(
    "actions, kind, message",
    [
        (np.full(4, 513), ValueError, "actions must be ids from 0 to 512, not 513 at index 0"),
        (np.array([0, 5, -1, 7]), ValueError, "actions must be ids from 0 to 512, not -1 at index 2"),
        (np.array([0, 5, 2**64 - 1, 7], dtype=np.uint64), ValueError,
         "actions must be ids from 0 to 512, not 18446744073709551615 at index 2"),
        (np.zeros(3, dtype=np.int64), ValueError,
         "Games.step(): argument 'actions' must hold 4 values (one per board), not 3"),
        (np.zeros(4, dtype=np.float32), TypeError,
         "Games.step(): argument 'actions' must hold integers (a standard integer format), not format 'f'"),
        (np.ones(4, dtype=bool), ValueError, "actions must be ids from 0 to 512, not booleans"),
    ],
)
@pytest.mark.parametrize("copy", [True, False])
def test_bad_actions_are_refused_before_any_game_moves(actions, kind, message, copy):
    envs = QuorvelsVectorEnv(4, copy=copy)
    envs.reset(seed=0)
    cells = envs.game.cells.copy()
    with pytest.raises(kind) as error:
        envs.step(actions)
    assert str(error.value) == message
    assert (envs.game.cells == cells).all()


def test_a_callable_opponent_must_answer_every_game():
    envs = QuorvelsVectorEnv(4, opponent=lambda obs, mask: np.zeros(1, dtype=np.int64))
    envs.reset(seed=0)
    with pytest.raises(ValueError) as error:
        envs.step(np.full(4, 512))
    assert str(error.value) == "the opponent must return 4 integer action ids, not shape (1,)"


def test_the_one_game_env_plays_to_an_end_with_the_outcome():
    env = QuorvelsEnv(GameSpec(frogs=1))
    obs, info = env.reset(seed=1)
    rng = np.random.default_rng(2)
    for _ in range(400):
        action = int(legal_random(rng, info["action_mask"][None])[0])
        obs, reward, terminated, truncated, info = env.step(action)
        if terminated or truncated:
            break
    assert terminated or truncated
    assert info["outcome"] == env_model.outcome(bytes(env.game.cells[0]))
    assert reward == (info["outcome"] if terminated else 0.0)
    with pytest.raises(ValueError) as error:
        env.step(600)
    assert str(error.value) == "action must be an id from 0 to 512, not 600"


def test_render_modes_give_text_and_images():
    env = QuorvelsEnv(render_mode="rgb_array")
    env.reset(seed=5)
    image = env.render()
    assert image.shape == (256, 256, 3) and image.dtype == np.uint8
    cells = env.game.cells[0].reshape(8, 8)
    centres = image[16::32, 16::32]
    # Each cell's centre shows its code's colour: the two frog colours differ from water.
    red = tuple(centres[cells == 0][0])
    blue = tuple(centres[cells == 1][0])
    water = tuple(centres[cells == 3][0])
    assert len({red, blue, water}) == 3
    assert (centres[cells == 3] == water).all()
    vector = QuorvelsVectorEnv(3, render_mode="ansi")
    vector.reset(seed=1)
    texts = vector.render()
    assert len(texts) == 3 and all(t.splitlines()[:8] == vector.game.boards.render(i).splitlines() for i, t in enumerate(texts))


def test_the_adapters_are_reached_from_the_package_on_first_use():
    code = textwrap.dedent("""
        import sys
        import quorvels_env
        before = "quorvels_env.gym_env" in sys.modules
        from quorvels_env import QuorvelsEnv, QuorvelsVectorEnv
        print(before, QuorvelsVectorEnv.__module__, QuorvelsEnv.__module__, "quorvels_env.pettingzoo_env" in sys.modules)
        try:
            quorvels_env.Nothing
        except AttributeError as error:
            print(error)
    """)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout == ("False quorvels_env.gym_env quorvels_env.gym_env False\n"
                           "module 'quorvels_env' has no attribute 'Nothing'\n")


@pytest.mark.parametrize("opponent", ["random", None])
def test_the_legal_draw_takes_one_legal_action_per_game_and_follows_the_seed(opponent):
    def run(seed):
        envs = QuorvelsVectorEnv(64, GameSpec(frogs=1, horizon=30), opponent=opponent)
        _, infos = envs.reset(seed=seed)
        drawn = []
        for _ in range(40):
            actions = envs.sample_actions()
            # The draw is for the side the observation is from: in self-play, the side to move.
            assert actions.dtype == np.int64 and actions in envs.action_space
            assert (infos["action_mask"][np.arange(64), actions] == 1).all()
            drawn.append(actions)
            _, _, _, _, infos = envs.step(actions)
        return np.array(drawn)

    first = run(3)
    assert (first == run(3)).all() and not (first == run(4)).all()
    # Moves are drawn, not only the grow that is always legal.
    assert (first != 512).mean() > 0.5


def test_the_one_game_env_gives_its_mask_and_draws_legal_actions():
    env = QuorvelsEnv(GameSpec(frogs=1))
    for method in (env.action_masks, env.sample_action):
        with pytest.raises(RuntimeError) as error:
            method()
        assert str(error.value) == f"reset() must be called before {method.__name__}()"
    _, info = env.reset(seed=4)
    for _ in range(30):
        mask = env.action_masks()
        assert mask.dtype == np.bool_ and (mask == (info["action_mask"] == 1)).all()
        action = env.sample_action()
        assert isinstance(action, np.int64) and mask[action]
        _, _, terminated, truncated, info = env.step(action)
        if terminated or truncated:
            _, info = env.reset()
# Blue's grow covers both red frogs and wins at once, and every other reply
# leaves red a winning grow: a player that searches at all takes it.
BLUE_WINS_BY_GROWING = bytes({"R": 0, "B": 1, ".": 3}[c] for c in (
    "........" "........" "....R..." "...BR..." "........" "........" "........" "........"))


@pytest.mark.parametrize("opponent", ["greedy", "alphabeta:2", "mcts:100", Player("mcts:100", seed=3)])
def test_a_named_opponent_plays_its_search_in_every_env(opponent):
    game_spec = GameSpec(openings=(BLUE_WINS_BY_GROWING,))
    envs = QuorvelsVectorEnv(16, game_spec, opponent=opponent)
    envs.reset(seed=1)
    # Red's first action moves nothing (no frog on cell 0); blue replies.
    _, rewards, terminated, _, _ = envs.step(np.zeros(16, np.int64))
    assert terminated.all() and (rewards == -1).all()
    env = QuorvelsEnv(game_spec, opponent=opponent)
    env.reset(seed=1)
    _, reward, terminated, _, _ = env.step(0)
    assert terminated and reward == -1

