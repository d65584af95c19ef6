"""tools/agents.py: agent files, their numpy forward pass, and the agents shipped in examples/agents."""

from __future__ import annotations

import json
import os
import sys

import pytest

np = pytest.importorskip("numpy")
quorvels_board = pytest.importorskip("quorvels_board")

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir)
sys.path.insert(0, os.path.join(ROOT, "tools"))

from agents import AgentFileError, SearchedAgent, load_agent, save_agent, shipped_agents  # noqa: E402

from quorvels_env.evaluation import play_match  # noqa: E402

SHIPPED = os.path.join(ROOT, "examples", "agents")


def conv_by_offsets(x, weight, bias):
    """3x3 convolution, padding 1, as a sum over the nine kernel offsets."""
    m, _, h, w = x.shape
    padded = np.zeros((m, x.shape[1], h + 2, w + 2), np.float64)
    padded[:, :, 1:-1, 1:-1] = x
    out = np.zeros((m, weight.shape[0], h, w)) + bias[None, :, None, None]
    for dr in range(3):
        for dc in range(3):
            out += np.einsum("mchw,oc->mohw", padded[:, :, dr:dr + h, dc:dc + w], weight[:, :, dr, dc])
    return out


NET = {
    "format": 1,
    "body": [{"kind": "conv3x3", "weights": "stem", "relu": True},
             {"kind": "residual", "relu": True, "body": [{"kind": "conv3x3", "weights": "block", "relu": False}]},
             {"kind": "flatten"},
             {"kind": "linear", "weights": "hidden", "relu": True}],
    "logits": [{"kind": "linear", "weights": "policy", "relu": False}],
    "value": [{"kind": "linear", "weights": "value", "relu": False}, {"kind": "tanh"}],
}


@pytest.fixture
def weights():
    rng = np.random.default_rng(3)
    shapes = {"stem": ((5, 4, 3, 3), 5), "block": ((5, 5, 3, 3), 5), "hidden": ((16, 320), 16),
              "policy": ((513, 16), 513), "value": ((1, 16), 1)}
    arrays = {}
    for name, (shape, out) in shapes.items():
        arrays[name + ".weight"] = rng.normal(0, 0.5, shape).astype(np.float32)
        arrays[name + ".bias"] = rng.normal(0, 0.5, out).astype(np.float32)
    return arrays


def observations(count, seed):
    """Planes and masks of `count` games six random plies in."""
    games = quorvels_board.Games(count, opponent=None, seed=seed)
    games.reset()
    player = quorvels_board.Player("random", seed=seed)
    for _ in range(6):
        games.step(player.actions(games))
    return np.asarray(games.observe()).copy(), np.asarray(games.legal_actions()).view(np.int8).copy()


def test_the_forward_pass_is_the_layers_computed_plainly(tmp_path, weights):
    save_agent(tmp_path / "net.npz", NET, weights)
    agent = load_agent(tmp_path / "net.npz")
    obs, mask = observations(300, 1)  # more than one chunk of the convolutions
    logits, values = agent.evaluate(obs, mask)
    assert logits.dtype == values.dtype == np.float32 and logits.shape == (300, 513) and values.shape == (300,)

    w = {k: v.astype(np.float64) for k, v in weights.items()}
    x = np.maximum(conv_by_offsets(obs, w["stem.weight"], w["stem.bias"]), 0)
    x = np.maximum(x + conv_by_offsets(x, w["block.weight"], w["block.bias"]), 0)
    hidden = np.maximum(x.reshape(300, -1) @ w["hidden.weight"].T + w["hidden.bias"], 0)
    assert logits == pytest.approx(hidden @ w["policy.weight"].T + w["policy.bias"], rel=1e-4, abs=1e-4)
    assert values == pytest.approx(np.tanh(hidden @ w["value.weight"].T + w["value.bias"]).reshape(-1), abs=1e-5)
    assert agent.name == "net"


def test_the_policy_is_the_highest_legal_logit(tmp_path, weights):
    # Illegal ids get the highest logits: the policy must not take them.
    weights["policy.bias"] = np.where(np.arange(513) < 256, 100.0, 0.0).astype(np.float32)
    save_agent(tmp_path / "net.npz", NET, weights)
    agent = load_agent(tmp_path / "net.npz")
    obs, mask = observations(64, 2)
    logits, _ = agent.evaluate(obs, mask)
    ids = agent.policy(obs, mask)
    assert mask[np.arange(64), ids].all()
    assert np.array_equal(ids, np.where(mask == 1, logits, -np.inf).argmax(axis=1))


def test_a_searched_agent_plays_the_most_visited_ply_of_a_noiseless_search(tmp_path, weights):
    save_agent(tmp_path / "net.npz", NET, weights)
    agent = load_agent(tmp_path / "net.npz")
    games = quorvels_board.Games(48, opponent=None, autoreset_mode="Disabled", seed=4)
    games.reset()
    player = quorvels_board.Player("random", seed=4)
    for _ in range(6):
        games.step(player.actions(games))
    ids = np.asarray(SearchedAgent(agent.evaluate, 24, seed=9, threads=2).actions(games))
    _, visits, _ = quorvels_board.Puct(24, dirichlet_fraction=0.0, temperature=0.0, seed=9).search(games,
                                                                                                 agent.evaluate)
    visits = np.asarray(visits)
    assert ids.shape == (48,)
    assert (visits[np.arange(48), ids] == visits.max(axis=1)).all()
    assert np.asarray(games.legal_actions())[np.arange(48), ids].all()


def break_(field, value):
    net = json.loads(json.dumps(NET))
    net["body"][0][field] = value
    return net


@pytest.mark.parametrize("description, drop, message", [
    ({**NET, "format": 2}, None, "the description must be an object with \"format\": 1"),
    ({k: v for k, v in NET.items() if k != "value"}, None, "value must be a list of layers"),
    (break_("kind", "pool"), None, "body[0]: unknown layer kind 'pool'"),
    (break_("weights", 3), None, "body[0]: \"weights\" must name arrays"),
    (NET, "block.bias", "body[1].body[0]: no array block.bias"),
    (break_("weights", "hidden"), None, "body[0]: hidden.weight must be float32 of 4 dimensions, "
                                        "not float32 of shape (16, 320)"),
    ({**NET, "body": NET["body"][2:], "logits": [], "value": []}, None,
     "weights that no layer uses: block.bias, block.weight, policy.bias, policy.weight, stem.bias, stem.weight, "
     "value.bias, value.weight"),
])
def test_a_description_that_does_not_fit_its_weights_is_refused_whole(tmp_path, weights, description, drop,
                                                                        message):
    if drop:
        del weights[drop]
    with pytest.raises(AgentFileError) as raised:
        save_agent(tmp_path / "net.npz", description, weights)
    assert str(raised.value) == message
    assert not (tmp_path / "net.npz").exists()


def test_a_file_without_a_description_is_refused(tmp_path, weights):
    np.savez_compressed(tmp_path / "bare.npz", **weights)
    with pytest.raises(AgentFileError) as raised:
        load_agent(tmp_path / "bare.npz")
    assert str(raised.value) == f"{tmp_path / 'bare.npz'} holds no description"


def test_every_shipped_agent_loads_and_plays_legal_ids():
    agents = shipped_agents(SHIPPED)
    assert "ppo" in [agent.name for agent in agents]
    obs, mask = observations(50, 4)
    for agent in agents:
        logits, values = agent.evaluate(obs, mask)
        assert logits.shape == (50, 513) and values.shape == (50,)
        assert np.isfinite(logits).all() and np.isfinite(values).all()
        # play_match refuses an illegal id, so a whole match is the legality check over many positions.
        result = play_match(agent.policy, "random", games=16, seed=0)
        assert result.games == 16
