"""The AlphaZero-style example: a tiny run to its budget, what it writes, what it learned, and its
network as the shipped agent file plays it."""

from __future__ import annotations

import importlib.util
import json
import math
import os
import re
import subprocess
import sys

import pytest

pytest.importorskip("numpy")
pytest.importorskip("torch")
pytest.importorskip("quorvels_env")

import numpy as np  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir)
EXAMPLE = os.path.join(ROOT, "examples", "alphazero.py")
ITERATIONS = 3
EVAL_GAMES = 20


def example_module():
    module_spec = importlib.util.spec_from_file_location("alphazero_example", EXAMPLE)
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module


@pytest.fixture(scope="module")
def tiny_run(tmp_path_factory):
    out = tmp_path_factory.mktemp("alphazero")
    done = subprocess.run([sys.executable, EXAMPLE, "--iterations", str(ITERATIONS), "--minutes", "0",
                           "--games", "32", "--plies", "80", "--simulations", "8", "--reuse", "8", "--batch", "64",
                           "--threads", "1", "--eval-minutes", "0", "--eval-games", str(EVAL_GAMES),
                           "--eval-simulations", "4", "--opponents", "random,greedy",
                           "--anchors", "random=0,greedy=205", "--out", str(out)],
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    return out, done.stdout


def test_a_run_stops_at_its_iterations_and_writes_agent_curve_and_picture(tiny_run):
    out, stdout = tiny_run
    lines = stdout.splitlines()
    assert [int(re.match(r"iteration +(\d+) ", line).group(1)) for line in lines if line.startswith("iteration")] \
        == list(range(1, ITERATIONS + 1))
    wrote = ", ".join(re.escape(str(out / name)) for name in ("alphazero.npz", "alphazero.json", "alphazero.png"))
    assert re.fullmatch(rf"after \d+\.\d min of training: Elo -?\d+ ± \d+; wrote {wrote}", lines[-1]), lines[-1]
    result = json.loads((out / "alphazero.json").read_text())
    assert [entry["iteration"] for entry in result["iterations"]] == list(range(1, ITERATIONS + 1))
    # With no evaluation between, the one at the end.
    [evaluation] = result["evaluations"]
    assert evaluation["iteration"] == ITERATIONS
    assert set(evaluation["matches"]) == {"random", "greedy"}
    for match in evaluation["matches"].values():
        assert match["wins"] + match["draws"] + match["losses"] == EVAL_GAMES
        low, high = match["interval"]
        assert low <= match["score"] <= high
    assert math.isfinite(evaluation["elo"]) and evaluation["elo_spread"] > 0
    assert (out / "alphazero.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_training_fits_the_policy_to_the_search(tiny_run):
    out, _ = tiny_run
    log = json.loads((out / "alphazero.json").read_text())["iterations"]
    assert all(entry["steps"] == max(1, 8 * entry["positions"] // 64) for entry in log)
    # The cross-entropy against the visit shares starts near that of a uniform policy over the legal ids
    # and falls as the network takes the search's choices on.
    assert log[-1]["policy_loss"] < log[0]["policy_loss"] - 0.1


def test_the_agent_file_plays_as_the_trained_network(tiny_run):
    out, _ = tiny_run
    import torch
    import quorvels_board

    sys.path.insert(0, os.path.join(ROOT, "tools"))
    from agents import load_agent

    example = example_module()
    agent = load_agent(out / "alphazero.npz")
    with np.load(out / "alphazero.npz") as data:
        weights = {name: torch.from_numpy(data[name]) for name in data.files if name != "description"}
    net = example.Net()
    net.load_state_dict(weights)
    games = quorvels_board.Games(64, opponent=None, seed=11)
    games.reset()
    player = quorvels_board.Player("random", seed=3)
    for _ in range(10):
        games.step(player.actions(games))
    obs = np.asarray(games.observe())
    mask = np.asarray(games.legal_actions()).view(np.int8)
    logits, values = agent.evaluate(obs, mask)
    want_logits, want_values = example.network_evaluator(net.eval())(obs, mask)
    legal = mask.astype(bool)
    np.testing.assert_allclose(logits[legal], want_logits[legal], rtol=1e-4, atol=1e-4)
    np.testing.assert_allclose(values, want_values, rtol=1e-4, atol=1e-5)


@pytest.mark.parametrize("scores, want", [
    ([(0.5, 100, 300.0)], 300.0),
    ([(0.5, 100, 100.0), (0.5, 100, 300.0)], 200.0),
    # 3 to 1 is 400 log10(3) above; the half virtual draw pulls it a little towards the opponent.
    ([(0.75, 10_000, 0.0)], 400 * math.log10((7500.25 / 10000.5) / (1 - 7500.25 / 10000.5))),
])
def test_the_rating_is_the_maximum_likelihood_against_the_anchors(scores, want):
    elo, spread = example_module().rating(scores)
    assert elo == pytest.approx(want, abs=0.01)
    assert 0 < spread < 200
