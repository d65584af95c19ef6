"""The environments' examples: the random rollout, Ray rollouts with two actors, tiny PPO runs (plain torch, and
sb3-contrib's MaskablePPO)."""

from __future__ import annotations

import importlib.util
import json
import os
import re
import subprocess
import sys

import pytest

pytest.importorskip("numpy")
pytest.importorskip("quorvels_env")

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "examples")


def run(script, *args, timeout=300):
    done = subprocess.run([sys.executable, os.path.join(EXAMPLES, script), *args], capture_output=True, text=True,
                          timeout=timeout)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_the_random_rollout_plays_games_to_their_ends():
    out = run("random_rollout.py")
    boards = [line for line in out.splitlines() if re.fullmatch(r"[RBo.?]{8}", line)]
    assert len(boards) == 16
    found = re.search(r"^(\d+) games finished: the random agent won (0\.\d+), drew (0\.\d+), lost (0\.\d+)$", out, re.M)
    assert found, out
    games, *rates = found.groups()
    assert int(games) > 4096 and abs(sum(map(float, rates)) - 1) < 0.002
    # Random against random is close to even.
    assert abs(float(rates[0]) - float(rates[2])) < 0.1


def test_game_stats_count_every_ended_game():
    out = run("game_stats.py", "--games", "512", "--frogs", "1", "3", "--horizon", "40", "--steps", "200")
    lines = out.splitlines()
    assert len(lines) == 2
    for line, frogs in zip(lines, (1, 3)):
        assert line.startswith(f"frogs={frogs} horizon=40 first_player=1: games ")
        figures = dict(part.rsplit(" ", 1) for part in line.split(": ", 1)[1].split(", "))
        shares = [float(figures[k]) for k in ("red wins", "blue wins", "draws")]
        assert abs(sum(shares) - 1) < 0.002
        # A horizon of 40 plies cuts some games, and no game is longer.
        assert 0 < float(figures["truncated"]) < 1 and float(figures["90th percentile"]) <= 40
        assert int(figures["games"]) > 512


@pytest.mark.skipif(importlib.util.find_spec("ray") is None, reason="ray is not installed")
def test_ray_rollouts_with_two_actors_match_plain_processes():
    out = run("ray_rollouts.py", "--actors", "2", "--games", "4096", "--steps", "3", "--compare", "--trajectories", "2",
              timeout=600)
    lines = out.splitlines()
    assert lines[0].startswith("a Boards of 4096 games through the object store: same cells True; its pickle is ")
    out_of_band = int(re.search(r"and (\d+) out of band$", lines[0]).group(1))
    assert out_of_band == 64 * 4096
    # The script itself checks that the processes played the same games.
    assert re.fullmatch(r"ray, 2 actors of 4096 games: 24576 agent steps in [\d.]+ s, [\d.]+ M steps/s; \d+ games, "
                        r"win 0\.\d+; processes [\d.]+ M steps/s", lines[1]), lines
    # Per actor and step: 256 plane bytes and 513 mask bytes per game (one step more of both), 2 + 4 + 1 + 1 bytes
    # of action, reward and ends.
    size = 2 * (3 * 4096 * (256 + 513) + 2 * 4096 * 8)
    assert re.fullmatch(rf"trajectories, 2 actors of 4096 games, 2 steps each: 16384 agent steps and {size / 1e6:.0f} MB "
                        r"in [\d.]+ s, [\d.]+ M steps/s", lines[2]), lines


@pytest.mark.skipif(importlib.util.find_spec("torch") is None, reason="torch is not installed")
@pytest.mark.parametrize("budget, updates", [(("--minutes", "0.001"), 1), (("--updates", "2"), 2)])
def test_ppo_runs_to_its_budget_and_an_evaluation(tmp_path, budget, updates):
    figures = tmp_path / "ppo.json"
    out = run("train_ppo.py", *budget, "--envs", "16", "--steps", "8", "--minibatch", "32",
              "--threads", "1", "--eval-games", "32", "--json", str(figures))
    assert re.match(r"update +1 ", out.splitlines()[0])
    result = json.loads(figures.read_text())
    assert [p["agent_steps"] for p in result["curve"]] == [128 * (k + 1) for k in range(updates)]
    assert sum(result["evaluation"].values()) == pytest.approx(1.0)
    # The budget ran out before the target: one evaluation, of the last update.
    assert [e["update"] for e in result["evaluations"]] == [updates]


@pytest.mark.skipif(importlib.util.find_spec("torch") is None, reason="torch is not installed")
def test_the_saved_ppo_policy_plays_in_numpy_as_in_torch(tmp_path):
    import numpy as np
    import torch

    import quorvels_board

    sys.path.insert(0, os.path.join(EXAMPLES, os.pardir, "tools"))
    from agents import load_agent

    module_spec = importlib.util.spec_from_file_location("train_ppo", os.path.join(EXAMPLES, "train_ppo.py"))
    train_ppo = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(train_ppo)
    torch.manual_seed(0)
    policy = train_ppo.Policy()
    for parameter in policy.parameters():  # weights larger than the initial ones, so that a wrong layout shows
        parameter.data.normal_(0, 0.1)
    path = tmp_path / "ppo.npz"
    train_ppo.save_policy(policy, str(path))

    games = quorvels_board.Games(200, opponent=None, seed=5)
    games.reset()
    player = quorvels_board.Player("random", seed=5)
    for _ in range(8):
        games.step(player.actions(games))
    obs = np.asarray(games.observe()).copy()
    mask = np.asarray(games.legal_actions()).view(np.int8).copy()
    with torch.no_grad():
        logits, values = policy(torch.from_numpy(obs), torch.from_numpy(mask))
    agent = load_agent(path)
    mine, my_values = agent.evaluate(obs, mask)
    legal = mask == 1
    assert mine[legal] == pytest.approx(logits.numpy()[legal], rel=1e-4, abs=1e-4)
    assert my_values == pytest.approx(values.numpy(), rel=1e-4, abs=1e-4)
    assert np.array_equal(agent.policy(obs, mask), logits.argmax(dim=1).numpy())


@pytest.mark.skipif(importlib.util.find_spec("sb3_contrib") is None, reason="sb3-contrib is not installed")
def test_maskable_ppo_trains_to_its_step_budget_and_evaluates_on_fresh_games(tmp_path):
    figures = tmp_path / "sb3.json"
    model = tmp_path / "model.zip"
    out = run("train_sb3.py", "--timesteps", "1024", "--envs", "8", "--n-steps", "64", "--batch-size", "128",
              "--threads", "1", "--eval-games", "64", "--save", str(model), "--json", str(figures))
    lines = out.splitlines()
    assert re.fullmatch(r"trained 1024 agent steps in \d+ s \(\d+ steps/s\)", lines[0]), lines
    for line, kind in zip(lines[1:], ("sampled", "deterministic")):
        assert re.fullmatch(rf"evaluation, {kind} policy, 64 fresh games against random: "
                            r"win 0\.\d{3}, loss 0\.\d{3}, draw 0\.\d{3}", line), line
    result = json.loads(figures.read_text())
    assert result["timesteps"] == 1024
    assert all(sum(result[kind].values()) == pytest.approx(1.0) for kind in ("sampled", "deterministic"))
    from sb3_contrib import MaskablePPO

    assert MaskablePPO.load(str(model), device="cpu").num_timesteps == 1024


def test_rollout_trajectories_hold_what_the_env_saw():
    module_spec = importlib.util.spec_from_file_location("ray_rollouts", os.path.join(EXAMPLES, "ray_rollouts.py"))
    example = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(example)
    import numpy as np

    rollouts = example.Rollouts(256, seed=5, index=1)
    out = rollouts.trajectories(40)
    game = rollouts.game
    assert out["obs"].dtype == np.uint8 and out["obs"].shape == (41, 256, 4, 8, 8)
    assert (out["obs"][-1] == np.asarray(game.boards.observe(1))).all()
    assert (out["mask"][-1] == np.asarray(game.boards.legal_actions(1))).all()
    # Each action was legal where it was taken; rewards come only with an end.
    taken = np.take_along_axis(out["mask"][:-1], out["action"][..., None].astype(np.int64), axis=2)[..., 0]
    assert (taken == 1).all()
    ended = out["terminated"] | out["truncated"]
    assert ended.any() and (out["reward"][~out["terminated"]] == 0).all()
    assert set(np.unique(out["reward"][out["terminated"]])) <= {-1.0, 0.0, 1.0}
