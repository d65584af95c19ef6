"""The search's share of an AlphaZero-style loop: quorvels_board.Puct over many games with a small
convolutional network in numpy as its evaluator, on the CPU.

    python benchmarks/puct_loop.py [--games N] [--simulations S] [--channels C] [--repeats R]

Each repeat times one whole `search` (perf_counter around the call) and, inside it, every call of the
evaluator; the search's share is (whole - evaluator) / whole: the trees, the leaves' observations and
masks, and the checks of the evaluator's outputs. `make bench-puct` runs it on one pinned core with
numpy's BLAS on one thread, so that the two sides share one core as a training loop's would.
"""

from __future__ import annotations

import argparse
import os
import statistics
import time

import numpy as np

import quorvels_board


class ConvNet:
    """Two 3x3 convolutions of `channels` channels (ReLU), then a policy head (a 1x1 convolution to two
    planes, a linear layer to 513 logits) and a value head (a 1x1 convolution to one plane, a hidden
    layer of 32, tanh): float32, random weights."""

    def __init__(self, channels: int, seed: int = 0):
        rng = np.random.default_rng(seed)

        def weights(*shape):
            return (rng.standard_normal(shape) / np.sqrt(shape[0])).astype(np.float32)

        self.conv1 = weights(4 * 9, channels)
        self.conv2 = weights(channels * 9, channels)
        self.policy_planes = weights(channels, 2)
        self.policy = weights(2 * 64, quorvels_board.ACTIONS)
        self.value_plane = weights(channels, 1)
        self.hidden = weights(64, 32)
        self.value = weights(32, 1)

    @staticmethod
    def conv3x3(planes: np.ndarray, kernel: np.ndarray) -> np.ndarray:
        # planes (m, 8, 8, c) -> (m, 8, 8, k): the 3x3 windows of the zero-padded planes against the kernel.
        m, _, _, c = planes.shape
        padded = np.pad(planes, ((0, 0), (1, 1), (1, 1), (0, 0)))
        windows = np.lib.stride_tricks.sliding_window_view(padded, (3, 3), axis=(1, 2))  # (m, 8, 8, c, 3, 3)
        out = windows.reshape(m * 64, c * 9) @ kernel
        return np.maximum(out, 0.0, out=out).reshape(m, 8, 8, -1)

    def __call__(self, observations, masks):
        planes = np.asarray(observations).transpose(0, 2, 3, 1)  # (m, 8, 8, 4)
        m = len(planes)
        trunk = self.conv3x3(self.conv3x3(planes, self.conv1), self.conv2)
        logits = (trunk @ self.policy_planes).reshape(m, 128) @ self.policy
        hidden = np.maximum((trunk @ self.value_plane).reshape(m, 64) @ self.hidden, 0.0)
        return logits, np.tanh(hidden @ self.value).reshape(m)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--games", type=int, default=1024)
    parser.add_argument("--simulations", type=int, default=64)
    parser.add_argument("--channels", type=int, default=32)
    parser.add_argument("--repeats", type=int, default=5)
    arguments = parser.parse_args()

    games = quorvels_board.Games(arguments.games, opponent=None, autoreset_mode="Disabled", seed=1)
    games.reset()
    network = ConvNet(arguments.channels)
    spent = [0.0]

    def evaluator(observations, masks):
        began = time.perf_counter()
        result = network(observations, masks)
        spent[0] += time.perf_counter() - began
        return result

    search = quorvels_board.Puct(arguments.simulations, seed=2)
    search.search(games, evaluator)  # the pools, numpy's buffers
    shares, wholes, evaluations = [], [], []
    for _ in range(arguments.repeats):
        spent[0] = 0.0
        began = time.perf_counter()
        search.search(games, evaluator)
        whole = time.perf_counter() - began
        wholes.append(whole)
        evaluations.append(spent[0])
        shares.append((whole - spent[0]) / whole)

    waves = arguments.simulations + 1
    print(f"puct over {arguments.games} games, {arguments.simulations} simulations, "
          f"a {arguments.channels}-channel conv net in numpy, {arguments.repeats} searches")
    print(f"  one search: {min(wholes) * 1e3:.1f} to {max(wholes) * 1e3:.1f} ms "
          f"(the evaluator {min(evaluations) * 1e3:.1f} to {max(evaluations) * 1e3:.1f} ms)")
    outside = [(w - e) / (waves * arguments.games) * 1e9 for w, e in zip(wholes, evaluations)]
    print(f"  the search outside the evaluator: {min(outside):.0f} to {max(outside):.0f} ns per game per wave")
    print(f"  the search's share of the loop: {min(shares):.1%} to {max(shares):.1%} "
          f"(median {statistics.median(shares):.1%}; goal at most 15 %)")
    print(f"  load average: {' '.join(f'{value:.2f}' for value in os.getloadavg())} on {os.cpu_count()} CPUs")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
