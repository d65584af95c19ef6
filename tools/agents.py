"""Trained agents shipped as files, played with numpy alone.

An agent is one `.npz` file (np.savez_compressed) of float32 weight arrays and one entry
"description": a JSON text (a 0-d unicode array) that says how the weights make the network:

    {"format": 1,
     "body":   [layer, ...],     # from the planes (m, 4, 8, 8) to the hidden features
     "logits": [layer, ...],     # from the hidden features to (m, 513) prior logits
     "value":  [layer, ...]}     # from the hidden features to (m, 1) values, for the side to move

Each layer is an object with a "kind":

    {"kind": "conv3x3", "weights": NAME, "relu": bool}  3x3 convolution, padding 1: NAME.weight
                                                        (out, in, 3, 3), NAME.bias (out,)
    {"kind": "linear", "weights": NAME, "relu": bool}   x @ NAME.weight.T + NAME.bias: weight
                                                        (out, in), bias (out,)
    {"kind": "flatten"}                                 (m, c, 8, 8) to (m, c * 64), channel first
    {"kind": "residual", "body": [layer, ...], "relu": bool}
                                                        x + body(x), then the ReLU if asked
    {"kind": "tanh"}                                    the hyperbolic tangent, elementwise

The weight layouts are torch's (nn.Conv2d, nn.Linear), so a torch module's state_dict exports as
it is; a batch norm is folded into the convolution before it. `save_agent` writes a file and
`load_agent` reads one (its checks name the entry that is wrong).

    agent = load_agent("examples/agents/ppo.npz")
    logits, values = agent.evaluate(obs, mask)   # obs (m, 4, 8, 8) float32, mask (m, 513) int8
    ids = agent.policy(obs, mask)                # the masked argmax, one legal id per game
    searched = SearchedAgent(agent.evaluate, 64)  # played through quorvels_board.Puct: actions(games)
"""

from __future__ import annotations

import json
import os
from collections.abc import Mapping
from typing import Any

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view

ACTIONS = 513
FORMAT = 1
# Observations per convolution pass: the 3x3 windows of a chunk take 9 times its planes.
_CHUNK = 256


class AgentFileError(ValueError):
    """A file that is not a shipped agent, or one whose description and weights disagree."""


def _conv3x3(x: np.ndarray, weight: np.ndarray, bias: np.ndarray) -> np.ndarray:
    padded = np.pad(x, ((0, 0), (0, 0), (1, 1), (1, 1)))
    windows = sliding_window_view(padded, (3, 3), axis=(2, 3))  # (m, c, 8, 8, 3, 3)
    out = np.tensordot(windows, weight, axes=([1, 4, 5], [1, 2, 3]))  # (m, 8, 8, out)
    return np.ascontiguousarray(out.transpose(0, 3, 1, 2)) + bias[None, :, None, None]


class _Network:
    """The layers of a description over the arrays of a file, checked once when built."""

    def __init__(self, description: Mapping[str, Any], arrays: Mapping[str, np.ndarray]) -> None:
        if not isinstance(description, Mapping) or description.get("format") != FORMAT:
            raise AgentFileError(f"the description must be an object with \"format\": {FORMAT}")
        self._arrays = arrays
        self._used: set[str] = set()
        self.body = self._layers(description.get("body"), "body")
        self.logits = self._layers(description.get("logits"), "logits")
        self.value = self._layers(description.get("value"), "value")
        unused = sorted(set(arrays) - self._used)
        if unused:
            raise AgentFileError(f"weights that no layer uses: {', '.join(unused)}")

    def _weights(self, name: Any, where: str, rank: int) -> tuple[np.ndarray, np.ndarray]:
        if not isinstance(name, str):
            raise AgentFileError(f"{where}: \"weights\" must name arrays")
        pair = []
        for suffix, want in ((".weight", rank), (".bias", 1)):
            key = name + suffix
            if key not in self._arrays:
                raise AgentFileError(f"{where}: no array {key}")
            array = self._arrays[key]
            if array.dtype != np.float32 or array.ndim != want:
                raise AgentFileError(f"{where}: {key} must be float32 of {want} dimensions, "
                                     f"not {array.dtype} of shape {array.shape}")
            self._used.add(key)
            pair.append(array)
        weight, bias = pair
        if bias.shape[0] != weight.shape[0] or (rank == 4 and weight.shape[2:] != (3, 3)):
            raise AgentFileError(f"{where}: {name}.weight {weight.shape} and {name}.bias {bias.shape} do not fit")
        return weight, bias

    def _layers(self, layers: Any, where: str) -> list[tuple]:
        if not isinstance(layers, list):
            raise AgentFileError(f"{where} must be a list of layers")
        built = []
        for k, layer in enumerate(layers):
            at = f"{where}[{k}]"
            kind = layer.get("kind") if isinstance(layer, Mapping) else None
            if kind == "conv3x3":
                built.append(("conv3x3", *self._weights(layer.get("weights"), at, 4), bool(layer.get("relu"))))
            elif kind == "linear":
                built.append(("linear", *self._weights(layer.get("weights"), at, 2), bool(layer.get("relu"))))
            elif kind == "residual":
                built.append(("residual", self._layers(layer.get("body"), at + ".body"), None, bool(layer.get("relu"))))
            elif kind in ("flatten", "tanh"):
                built.append((kind,))
            else:
                raise AgentFileError(f"{at}: unknown layer kind {kind!r}")
        return built

    @staticmethod
    def run(layers: list[tuple], x: np.ndarray) -> np.ndarray:
        for layer in layers:
            kind = layer[0]
            if kind == "conv3x3":
                x = _conv3x3(x, layer[1], layer[2])
            elif kind == "linear":
                x = x @ layer[1].T + layer[2]
            elif kind == "residual":
                x = x + _Network.run(layer[1], x)
            elif kind == "flatten":
                x = x.reshape(len(x), -1)
                continue
            else:
                x = np.tanh(x)
                continue
            if layer[3]:
                np.maximum(x, 0, out=x)
        return x


class Agent:
    """A shipped agent: its network's forward pass and its deterministic policy."""

    def __init__(self, name: str, description: Mapping[str, Any], arrays: Mapping[str, np.ndarray]) -> None:
        self.name = name
        self.description = description
        self._network = _Network(description, arrays)

    def evaluate(self, obs: np.ndarray, mask: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
        """Prior logits (m, 513) float32 (illegal ids hold the network's raw output) and values
        (m,) float32 for the side to move, of observations (m, 4, 8, 8) and masks (m, 513)."""
        obs = np.asarray(obs, np.float32)
        if obs.ndim != 4 or obs.shape[1:] != (4, 8, 8):
            raise ValueError(f"obs must have shape (m, 4, 8, 8), not {obs.shape}")
        if np.shape(mask) != (len(obs), ACTIONS):
            raise ValueError(f"mask must have shape ({len(obs)}, {ACTIONS}), not {np.shape(mask)}")
        logits = np.empty((len(obs), ACTIONS), np.float32)
        values = np.empty(len(obs), np.float32)
        run = _Network.run
        for lo in range(0, len(obs), _CHUNK):
            hidden = run(self._network.body, obs[lo:lo + _CHUNK])
            logits[lo:lo + _CHUNK] = run(self._network.logits, hidden)
            values[lo:lo + _CHUNK] = run(self._network.value, hidden).reshape(-1)
        return logits, values

    def policy(self, obs: np.ndarray, mask: np.ndarray) -> np.ndarray:
        """The legal id of the highest logit in each game (the lowest such id on a tie)."""
        logits, _ = self.evaluate(obs, mask)
        logits[np.asarray(mask) == 0] = -np.inf
        return logits.argmax(axis=1)

    def __repr__(self) -> str:
        return f"Agent({self.name!r})"


class SearchedAgent:
    """A network played through quorvels_board.Puct: `simulations` simulations a ply, no noise, the
    most visited ply (ties drawn from the search's own streams, keyed by `seed`), with a name for
    the ladder. `search` is the Puct with `evaluate` bound, itself a player (its actions(games) is
    the form quorvels_env.evaluation.play_match takes, and it is a Games opponent); `evaluate` is
    an Agent's, or any evaluator(obs, mask) -> (logits, values) of the same shapes."""

    def __init__(self, evaluate: Any, simulations: int, *, seed: int | None = None, threads: int = 1,
                 name: str = "") -> None:
        import quorvels_board

        self.evaluate = evaluate
        self.name = name
        self.search = quorvels_board.Puct(simulations, dirichlet_fraction=0.0, temperature=0.0, seed=seed,
                                          threads=threads, evaluator=evaluate)

    def actions(self, games: Any) -> Any:
        return self.search.actions(games)

    def __repr__(self) -> str:
        return f"SearchedAgent({self.name!r}, simulations={self.search.simulations})"


def save_agent(path: str | os.PathLike, description: Mapping[str, Any], weights: Mapping[str, Any]) -> None:
    """Writes an agent file (compressed): the weights as float32 arrays and the description.
    Loads it back first, so that a description that does not fit its weights is never written."""
    arrays = {name: np.ascontiguousarray(value, np.float32) for name, value in weights.items()}
    if "description" in arrays:
        raise AgentFileError("\"description\" is not a name for weights")
    Agent(os.fspath(path), description, arrays)
    np.savez_compressed(path, description=np.array(json.dumps(description)), **arrays)


def load_agent(path: str | os.PathLike) -> Agent:
    """The agent of a file written by save_agent, named by the file's stem."""
    with np.load(path, allow_pickle=False) as data:
        if "description" not in data.files:
            raise AgentFileError(f"{os.fspath(path)} holds no description")
        description = json.loads(str(data["description"]))
        arrays = {name: data[name] for name in data.files if name != "description"}
    return Agent(os.path.splitext(os.path.basename(path))[0], description, arrays)


def shipped_agents(directory: str | os.PathLike) -> list[Agent]:
    """Every agent file of a directory (its `.npz` files), in the order of their names."""
    names = sorted(name for name in os.listdir(directory) if name.endswith(".npz"))
    return [load_agent(os.path.join(directory, name)) for name in names]
