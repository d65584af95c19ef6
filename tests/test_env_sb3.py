"""quorvels_env's Stable-Baselines3 VecEnv against SB3's own DummyVecEnv, wrappers and checker, and a short
MaskablePPO training over it. Needs torch, stable-baselines3 and sb3-contrib (make test-training)."""

from __future__ import annotations

import warnings

import pytest

np = pytest.importorskip("numpy")
gym = pytest.importorskip("gymnasium")
pytest.importorskip("stable_baselines3")
pytest.importorskip("sb3_contrib")

from sb3_contrib import MaskablePPO  # noqa: E402
from sb3_contrib.common.maskable.utils import get_action_masks, is_masking_supported  # noqa: E402
from stable_baselines3.common.env_checker import check_env  # noqa: E402
from stable_baselines3.common.monitor import Monitor  # noqa: E402
from stable_baselines3.common.vec_env import DummyVecEnv, VecCheckNan, VecEnvWrapper, VecMonitor  # noqa: E402

import quorvels_env  # noqa: E402
from quorvels_env import GameSpec  # noqa: E402
from quorvels_env import render as pictures  # noqa: E402
from quorvels_env.gym_env import QuorvelsEnv  # noqa: E402
from quorvels_env.sb3_env import QuorvelsSB3VecEnv  # noqa: E402

import env_model  # noqa: E402


def cells_of(planes):
    """The 64 cell bytes that (4, 8, 8) planes from red's side show."""
    return bytes(np.select([planes[0] == 1, planes[1] == 1, planes[2] == 1], [0, 1, 2], 3).astype(np.uint8).reshape(64))


def test_sb3s_checker_passes_the_one_game_env():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        check_env(gym.make("Quorvels-v0").unwrapped)
    # SB3 takes the (4, 8, 8) float planes for an image and warns what its CnnPolicy would need (uint8 values in
    # 0 to 255, 36 x 36 at least); nothing else.
    assert caught and all("image" in str(w.message) for w in caught), [str(w.message) for w in caught]


def test_the_vec_env_has_what_a_dummy_vec_env_of_one_game_envs_has():
    assert quorvels_env.QuorvelsSB3VecEnv is QuorvelsSB3VecEnv
    ours = QuorvelsSB3VecEnv(4, seed=1)
    dummy = DummyVecEnv([lambda: QuorvelsEnv() for _ in range(4)])
    for name in ("num_envs", "observation_space", "action_space", "render_mode", "metadata"):
        assert getattr(ours, name) == getattr(dummy, name), name
    for name in ("render_mode", "observation_space", "action_space", "metadata"):
        assert ours.get_attr(name) == dummy.get_attr(name), name
    assert ours.env_is_wrapped(Monitor) == dummy.env_is_wrapped(Monitor) == [False] * 4
    assert is_masking_supported(ours) and is_masking_supported(dummy)
    dummy.seed(1)
    results = []
    for venv in (ours, dummy):
        obs = venv.reset()
        masks = get_action_masks(venv)
        step = venv.step(np.full(4, 512))
        results.append((obs, masks, *step))
        # One info dict per game, with the same keys; a game that ended has its last observation and outcome too.
        assert [sorted(info) for info in venv.reset_infos] == [["action_mask"]] * 4
        assert [sorted(info) for info in step[3]] == [
            ["TimeLimit.truncated", "action_mask", *(["outcome", "terminal_observation"] if done else [])]
            for done in step[2]]
    for mine, theirs in zip(*results):
        if isinstance(mine, np.ndarray):
            assert (mine.shape, mine.dtype) == (theirs.shape, theirs.dtype)


def test_a_game_that_ends_starts_again_in_the_same_step_with_its_last_observation_in_the_infos():
    venv = QuorvelsSB3VecEnv(64, GameSpec(frogs=1, horizon=16), seed=3)
    obs = venv.reset()
    seen = {"terminated": 0, "truncated": 0}
    for _ in range(40):
        masks = venv.action_masks()
        actions = venv.sample_actions()
        assert masks[np.arange(64), actions].all()
        obs, rewards, dones, infos = venv.step(actions)
        assert (obs.dtype, rewards.dtype, dones.dtype) == (np.float32, np.float32, np.bool_)
        for i in range(64):
            info = infos[i]
            assert (info["action_mask"] == venv.action_masks()[i]).all()
            if not dones[i]:
                assert sorted(info) == ["TimeLimit.truncated", "action_mask"] and not info["TimeLimit.truncated"]
                continue
            cells = cells_of(info["terminal_observation"])
            cut = info["TimeLimit.truncated"]
            assert info["outcome"] == env_model.outcome(cells)
            assert rewards[i] == (0.0 if cut else info["outcome"])
            # A terminated game is over by the rules; a cut one is not (red is to move after the cut).
            assert (not env_model.over(cells, 1)) if cut else (env_model.over(cells, 1) or env_model.over(cells, 2))
            seen["truncated" if cut else "terminated"] += 1
            # The observation returned is the new game's first: one frog each.
            assert (obs[i, 0].sum(), obs[i, 1].sum(), obs[i, 3].sum()) == (1, 1, 62)
    assert min(seen.values()) > 0, seen


def trajectory(venv, steps=30):
    frames = [venv.reset()]
    for _ in range(steps):
        obs, rewards, dones, _ = venv.step(venv.sample_actions())
        frames += [obs, rewards, dones]
    return frames


def test_seed_then_reset_repeats_the_run():
    venv = QuorvelsSB3VecEnv(32)
    assert venv.seed(5) == list(range(5, 37))
    first = trajectory(venv)
    venv.seed(5)
    again = trajectory(venv)
    venv.seed(6)
    other = trajectory(venv)
    built = trajectory(QuorvelsSB3VecEnv(32, seed=5))
    assert all((a == b).all() for a, b in zip(first, again))
    assert all((a == b).all() for a, b in zip(first, built))
    assert not (first[0] == other[0]).all()


def test_the_masks_of_each_game_are_its_legal_actions():
    venv = QuorvelsSB3VecEnv(8, seed=2)
    venv.reset()
    venv.step(venv.sample_actions())
    masks = venv.action_masks()
    assert masks.dtype == np.bool_ and masks.shape == (8, 513)
    for i in range(8):
        assert np.flatnonzero(masks[i][:512]).tolist() == env_model.moves(bytes(venv.env.game.cells[i]), 1)
    assert masks[:, 512].all()
    assert all((a == b).all() for a, b in zip(venv.env_method("action_masks", indices=[5, 0]), masks[[5, 0]]))
    assert (venv.get_attr("action_masks", indices=3)[0]() == masks[3]).all()
    # Through SB3's wrappers, as MaskablePPO reaches them.
    assert (get_action_masks(VecMonitor(venv)) == masks).all()


def test_attributes_are_shared_and_set_for_every_game_at_once():
    venv = QuorvelsSB3VecEnv(3)
    venv.set_attr("label", "mine")
    assert venv.get_attr("label") == ["mine"] * 3 and venv.get_attr("label", indices=[2]) == ["mine"]
    assert venv.has_attr("label") and not venv.has_attr("nothing")
    with pytest.raises(ValueError) as error:
        venv.set_attr("label", "other", indices=[0])
    assert str(error.value) == "the 3 games share one env: set_attr sets 'label' for all of them (indices=None), not for some"
    with pytest.raises(AttributeError) as error:
        venv.env_method("reset")
    assert str(error.value) == "the games of QuorvelsSB3VecEnv have no method 'reset' (they have action_masks and render)"
    with pytest.raises(IndexError) as error:
        venv.get_attr("render_mode", indices=[3])
    assert str(error.value) == "indices must be game indices from 0 to 2, not [3]"


def test_calls_out_of_order_are_refused():
    venv = QuorvelsSB3VecEnv(2)
    with pytest.raises(RuntimeError) as error:
        venv.action_masks()
    assert str(error.value) == "reset() must be called before the masks or draws of the games"
    venv.reset()
    with pytest.raises(RuntimeError) as error:
        venv.step_wait()
    assert str(error.value) == "step_async() must be called before step_wait()"


def test_render_tiles_the_games_images_and_calls_render_for_text():
    venv = QuorvelsSB3VecEnv(4, render_mode="rgb_array", seed=1)
    venv.reset()
    images = venv.get_images()
    assert [image.shape for image in images] == [(256, 256, 3)] * 4
    assert all((image == pictures.rgb(venv.env.game.cells[i])).all() for i, image in enumerate(images))
    tiled = venv.render()
    assert tiled.shape == (512, 512, 3) and (tiled[256:, 256:] == images[3]).all()
    text = QuorvelsSB3VecEnv(2, render_mode="ansi", seed=1)
    text.reset()
    # As SB3 does for modes other than images: render() calls each game's render and returns nothing.
    assert text.render() is None
    assert [t.splitlines()[:8] for t in text.env_method("render")] == [
        text.env.game.boards.render(i).splitlines() for i in range(2)]
    with pytest.warns(UserWarning, match="no `render_mode` was passed"):
        assert QuorvelsSB3VecEnv(2).render() is None


def test_sb3s_wrappers_take_it():
    venv = VecCheckNan(VecMonitor(QuorvelsSB3VecEnv(16, GameSpec(frogs=1), seed=4)), raise_exception=True)
    venv.reset()
    lengths = np.zeros(16, dtype=np.int64)
    episodes = 0
    for _ in range(200):
        _, rewards, dones, infos = venv.step(venv.unwrapped.sample_actions())
        lengths += 1
        for i in np.flatnonzero(dones):
            assert infos[i]["episode"]["l"] == lengths[i] and infos[i]["episode"]["r"] == rewards[i]
            lengths[i] = 0
            episodes += 1
    assert episodes > 16


class ActionChecker(VecEnvWrapper):
    """Counts the actions that were not legal where they were taken."""

    def __init__(self, venv):
        super().__init__(venv)
        self.illegal = self.taken = 0

    def reset(self):
        return self.venv.reset()

    def step_async(self, actions):
        legal = self.venv.action_masks()[np.arange(self.num_envs), actions]
        self.illegal += int((~legal).sum())
        self.taken += len(actions)
        self.venv.step_async(actions)

    def step_wait(self):
        return self.venv.step_wait()


def test_a_short_maskable_ppo_training_takes_only_legal_actions():
    checker = ActionChecker(QuorvelsSB3VecEnv(16))
    model = MaskablePPO("MlpPolicy", VecMonitor(checker), n_steps=64, batch_size=256, n_epochs=2, seed=0, device="cpu",
                        policy_kwargs={"net_arch": [64]})
    model.learn(2048)
    assert model.num_timesteps == checker.taken == 2048 and checker.illegal == 0
    obs = checker.reset()
    actions, _ = model.predict(obs, action_masks=checker.venv.action_masks(), deterministic=True)
    assert checker.venv.action_masks()[np.arange(16), actions].all()
