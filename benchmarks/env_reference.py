"""The vector env's step written over `legal_moves` and `step`, with the draw, masks and encoding in numpy.

What a user wrote before the board-action methods: the same game (opening,
random opponent, ends, outcome, next-step autoreset) as quorvels_env's
BatchGame, for the benchmark's reference.
"""

from __future__ import annotations

import numpy as np

import quorvels_board
from quorvels_env import GameSpec


def opening_cells(rng: np.random.Generator, frogs: int, count: int) -> np.ndarray:
    """`count` random openings of `frogs` frogs a side on distinct cells, (count, 64) uint8."""
    cells = np.full((count, 64), 3, dtype=np.uint8)
    places = np.argsort(rng.random((count, 64)), axis=1)[:, : 2 * frogs]
    rows = np.arange(count)[:, None]
    cells[rows, places[:, :frogs]] = 0
    cells[rows, places[:, frogs:]] = 1
    return cells


class NumpyGame:
    def __init__(self, n: int, game_spec: GameSpec, seed: int) -> None:
        self.n, self.game_spec = n, game_spec
        self.rng = np.random.default_rng(seed)
        self.boards = quorvels_board.Boards(n)
        self.cells = np.asarray(self.boards).reshape(n, 64)
        self.plies = np.zeros(n, dtype=np.int32)
        self.legal = np.zeros((n, 8, 8, 8), dtype=bool)
        self.statuses = np.zeros(n, dtype=np.int8)
        self.autoreset = np.zeros(n, dtype=bool)
        self.fresh(np.ones(n, dtype=bool))

    def fresh(self, where: np.ndarray) -> None:
        index = np.flatnonzero(where)
        self.cells[index] = opening_cells(self.rng, self.game_spec.frogs, index.size)
        self.plies[index] = 0

    def play(self, player: int, actions: np.ndarray, where: np.ndarray) -> None:
        grow = actions == 512
        moves = np.where(grow, 0, actions)
        # Boards that sit this ply out get player 0: rejected, untouched.
        self.boards.step(np.where(where, player, 0), moves // 64, moves // 8 % 8, moves % 8, grow, out=self.statuses)

    def random_actions(self, player: int) -> np.ndarray:
        self.boards.legal_moves(player, out=self.legal)
        mask = np.concatenate([self.legal.reshape(self.n, 512), np.ones((self.n, 1), dtype=bool)], axis=1)
        return np.where(mask, self.rng.random(mask.shape), -1.0).argmax(axis=1)

    def can_change(self, player: int) -> np.ndarray:
        self.boards.legal_moves(player, out=self.legal)
        moves = self.legal.reshape(self.n, 512).any(axis=1)
        grid = self.cells.reshape(self.n, 8, 8)
        padded = np.full((self.n, 10, 10), 2, dtype=np.uint8)
        padded[:, 1:9, 1:9] = grid
        open_neighbour = np.zeros((self.n, 8, 8), dtype=bool)
        for dr in (-1, 0, 1):
            for dc in (-1, 0, 1):
                if dr or dc:
                    open_neighbour |= padded[:, 1 + dr : 9 + dr, 1 + dc : 9 + dc] != 2
        grows = ((grid == player - 1) & open_neighbour).reshape(self.n, 64).any(axis=1)
        return moves | grows

    def ends(self, side: int, where: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
        counts = np.stack([(self.cells == code).sum(axis=1) for code in range(4)], axis=1)
        stuck = ~(self.can_change(1) | self.can_change(2))
        return where & ((counts[:, side - 1] == 0) | stuck), counts

    def step(self, actions: np.ndarray):
        resetting = self.autoreset
        playing = ~resetting
        self.play(1, actions, playing)
        self.plies += playing
        terminated, counts = self.ends(2, playing)
        replying = playing & ~terminated & (self.plies < self.game_spec.horizon)
        self.play(2, self.random_actions(2), replying)
        self.plies += replying
        ended, counts = self.ends(1, replying)
        terminated |= ended
        truncated = playing & ~terminated & (self.plies >= self.game_spec.horizon)
        rewards = np.sign(counts[:, 0] - counts[:, 1]) * terminated.astype(np.float64)
        if resetting.any():
            self.fresh(resetting)
            rewards[resetting] = 0.0
        self.autoreset = terminated | truncated
        cells = self.cells.reshape(self.n, 1, 8, 8)
        obs = (cells == np.array([0, 1, 2, 3], dtype=np.uint8).reshape(1, 4, 1, 1)).astype(np.float32)
        self.boards.legal_moves(1, out=self.legal)
        mask = np.ones((self.n, 513), dtype=np.int8)
        mask[:, :512] = self.legal.reshape(self.n, 512)
        return obs, rewards, terminated, truncated, mask
