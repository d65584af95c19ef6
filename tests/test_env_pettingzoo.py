"""The PettingZoo AEC env of quorvels_env and its parallel form, with PettingZoo's own tests."""

from __future__ import annotations

import pytest

np = pytest.importorskip("numpy")
pytest.importorskip("pettingzoo")

from pettingzoo.test import api_test, parallel_api_test, render_test, seed_test  # noqa: E402
from quorvels_env import GameSpec  # noqa: E402
from quorvels_env.pettingzoo_env import QuorvelsAEC, env, parallel_env  # noqa: E402

import env_model  # noqa: E402


# The agents are named for their colours, not in the player_<n> form the test recommends.
@pytest.mark.filterwarnings("ignore:We recommend agents to be named")
@pytest.mark.parametrize(
    "make", [env, lambda: QuorvelsAEC(GameSpec()), lambda: QuorvelsAEC(GameSpec(frogs=1, horizon=12, first_player=2))]
)
def test_pettingzoos_api_test(make):
    api_test(make(), num_cycles=400)


def test_pettingzoos_seed_test():
    seed_test(env, num_cycles=400)


@pytest.mark.parametrize("seed", range(6))
def test_rewards_come_at_the_end_and_follow_the_outcome(seed):
    game = QuorvelsAEC(GameSpec(frogs=1, horizon=60))
    game.reset(seed=seed)
    rng = np.random.default_rng(seed)
    totals = {"red": 0.0, "blue": 0.0}
    turns = []
    while game.agents:
        agent = game.agent_selection
        obs, reward, terminated, truncated, _ = game.last()
        totals[agent] += reward
        if terminated or truncated:
            game.step(None)
            continue
        turns.append(agent)
        player = 1 if agent == "red" else 2
        assert obs["observation"].dtype == np.float32 and obs["action_mask"].dtype == np.int8
        assert np.flatnonzero(obs["action_mask"][:512]).tolist() == env_model.moves(bytes(game.game.cells[0]), player)
        mask = obs["action_mask"]
        game.step(int(np.flatnonzero(mask)[rng.integers(mask.sum())]))
        if game.agents and not any(game.terminations.values()) and not any(game.truncations.values()):
            assert game.rewards == {"red": 0.0, "blue": 0.0}
    cells = bytes(game.game.cells[0])
    # Turns alternate, red first.
    assert turns == ["red", "blue"] * (len(turns) // 2) + ["red"] * (len(turns) % 2)
    ended = env_model.over(cells, 1 if len(turns) % 2 == 0 else 2)
    expected = env_model.outcome(cells) if ended else 0
    assert totals == {"red": float(expected), "blue": float(-expected)}


@pytest.mark.parametrize("mode", ["ansi", "rgb_array"])
def test_render_modes(mode):
    game = env(render_mode=mode)
    game.reset(seed=1)
    picture = game.render()
    if mode == "ansi":
        assert picture.splitlines()[:8] == game.game.boards.render(0).splitlines()
    else:
        assert picture.shape == (256, 256, 3) and picture.dtype == np.uint8
    with pytest.raises(ValueError) as error:
        env(render_mode="rgb")
    assert str(error.value) == "render_mode must be one of ['human', 'ansi', 'rgb_array'] or None, not 'rgb'"


def test_pettingzoos_render_test(capsys):
    render_test(env)
    assert "ply 0, red to move, red 2 blue 2\n" in capsys.readouterr().out


def test_human_mode_writes_the_board_after_every_step(capfd):
    game = env(render_mode="human")
    game.reset(seed=1)
    texts = []
    for _ in range(3):
        game.step(int(np.flatnonzero(game.action_masks())[0]))
        texts.append(game.game.render(0))
    assert game.render() is None
    texts.append(game.game.render(0))
    assert capfd.readouterr() == ("".join(text + "\n\n" for text in texts), "")


def test_action_masks_are_those_of_the_agent_to_move():
    game = env()
    game.reset(seed=3)
    for _ in range(6):
        mask = game.action_masks()
        assert mask.dtype == np.bool_ and (mask == (game.observe(game.agent_selection)["action_mask"] == 1)).all()
        game.step(int(np.flatnonzero(mask)[-2]))


@pytest.mark.filterwarnings("ignore:We recommend agents to be named")
def test_pettingzoos_parallel_api_test():
    parallel_api_test(parallel_env(), num_cycles=400)


def test_a_parallel_step_applies_the_action_of_the_agent_to_move_only():
    game = parallel_env(GameSpec(frogs=1))
    observations, _ = game.reset(seed=5)
    cells = bytearray(game.unwrapped.game.cells[0])
    for mover in ("red", "blue", "red", "blue"):
        # The waiting agent's action, however legal, is not applied.
        actions = {agent: int(np.flatnonzero(observations[agent]["action_mask"][:512])[0]) for agent in game.agents}
        observations, _, _, _, infos = game.step(actions)
        env_model.play(cells, 1 if mover == "red" else 2, actions[mover])
        assert bytes(cells) == bytes(game.unwrapped.game.cells[0])
        assert {agent: info["active_agent"] for agent, info in infos.items()} == {
            "red": "blue" if mover == "red" else "red", "blue": "blue" if mover == "red" else "red"}


@pytest.mark.parametrize("action, shown", [(513, "513"), (-1, "-1"), (2.0, "2.0"), (True, "True"), ("5", "'5'")])
def test_bad_actions_are_refused_and_the_game_stays(action, shown):
    game = env()
    game.reset(seed=2)
    cells = game.game.cells.copy()
    with pytest.raises(ValueError) as error:
        game.step(action)
    assert str(error.value) == f"action must be an id from 0 to 512, not {shown}"
    assert (game.game.cells == cells).all() and game.agent_selection == "red"
