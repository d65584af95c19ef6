"""A plain model of the documented game, one game after another on the one-board
rules of env_model: openings, turns, the random opponent's draws, ends, rewards,
outcome and autoreset, written the slow and obvious way."""

from __future__ import annotations

import copy
from dataclasses import dataclass, field
from typing import Callable

from env_model import GROW, moves, over, play

MASK32 = 0xFFFFFFFF


def philox4x32_10(counter: list[int], key: int) -> list[int]:
    k0, k1 = key & MASK32, key >> 32
    c = list(counter)
    for _ in range(10):
        p0 = 0xD2511F53 * c[0]
        p1 = 0xCD9E8D57 * c[2]
        c = [((p1 >> 32) ^ c[1] ^ k0) & MASK32, p1 & MASK32, ((p0 >> 32) ^ c[3] ^ k1) & MASK32, p0 & MASK32]
        k0 = (k0 + 0x9E3779B9) & MASK32
        k1 = (k1 + 0xBB67AE85) & MASK32
    return c


def word(key: int, game: int, j: int) -> int:
    """Word j of game g: half j mod 2 of the block with counter (g, j >> 1)."""
    block = j >> 1
    out = philox4x32_10([game & MASK32, game >> 32, block & MASK32, block >> 32], key)
    low = 0 if j % 2 == 0 else 2
    return out[low] | out[low + 1] << 32


def legal_plies(cells: bytes, player: int) -> list[int]:
    """The moves that change the board, by direction then by cell, then the grow."""
    return sorted(moves(cells, player), key=lambda a: (a % 8, a // 8)) + [GROW]


def frogs(cells: bytes, player: int) -> int:
    return cells.count(player - 1)


def red_outcome(cells: bytes) -> int:
    lead = frogs(cells, 1) - frogs(cells, 2)
    return (lead > 0) - (lead < 0)


@dataclass
class Setup:
    frogs: int = 2
    openings: list[bytes] = field(default_factory=list)
    first_player: int = 1
    horizon: int = 200
    shaping: float = 0.0
    opponent: str = "random"  # "random", "self", "callable"
    agent: int = 1
    mode: str = "NextStep"


@dataclass
class Game:
    cells: bytearray = field(default_factory=lambda: bytearray([3] * 64))
    to_move: int = 1
    plies: int = 0
    draws: int = 0
    restart_next: bool = False
    finished: bool = False


class Failed(Exception):
    """The call failed; the model is as it was."""


# The callable opponent: (game index, cells, side) -> id, any integer.
Chooser = Callable[[int, bytes, int], int]


class GameModel:
    def __init__(self, n: int, setup: Setup, key: int, first_game: int = 0) -> None:
        self.setup = setup
        self.key = key
        self.first_game = first_game
        self.games = [Game(to_move=setup.first_player) for _ in range(n)]
        self.live = [o for o in setup.openings if not over(o, setup.first_player)]
        self.started = False

    def viewer(self, i: int) -> int:
        return self.games[i].to_move if self.setup.opponent == "self" else self.setup.agent

    def below(self, i: int, k: int) -> int:
        g = self.games[i]
        w = word(self.key, self.first_game + i, g.draws)
        g.draws += 1
        return w * k >> 64

    def reply(self, i: int, chooser: Chooser | None) -> int:
        side = 3 - self.setup.agent
        cells = bytes(self.games[i].cells)
        if self.setup.opponent == "callable":
            assert chooser is not None
            choice = chooser(i, cells, side)
            if not 0 <= choice <= GROW:
                raise Failed
            return choice
        plies = legal_plies(cells, side)
        return plies[self.below(i, len(plies))]

    def draw_opening(self, i: int) -> None:
        g = self.games[i]
        if self.setup.openings:
            g.cells = bytearray(self.live[self.below(i, len(self.live))])
        else:
            places = list(range(64))
            g.cells = bytearray([3] * 64)
            f = self.setup.frogs
            for j in range(2 * f):
                k = j + self.below(i, 64 - j)
                places[j], places[k] = places[k], places[j]
                g.cells[places[j]] = 0 if j < f else 1
        g.plies = 0
        g.to_move = self.setup.first_player

    def start(self, i: int, chooser: Chooser | None) -> None:
        reply_first = self.setup.opponent != "self" and self.setup.first_player != self.setup.agent
        for _ in range(100):
            self.draw_opening(i)
            if not reply_first:
                return
            g = self.games[i]
            play(g.cells, 3 - self.setup.agent, self.reply(i, chooser))
            g.plies = 1
            g.to_move = self.setup.agent
            if not over(bytes(g.cells), g.to_move):
                return
        raise Failed

    def reset(self, where: list[bool] | None = None, key: int | None = None, chooser: Chooser | None = None) -> None:
        if self.setup.openings and not self.live:
            raise Failed
        saved = copy.deepcopy(self.__dict__)
        try:
            if key is not None:
                self.key = key
                for g in self.games:
                    g.draws = 0
            for i, g in enumerate(self.games):
                if self.started and where is not None and not where[i]:
                    continue
                g.restart_next = g.finished = False
                self.start(i, chooser)
        except Failed:
            self.__dict__.update(saved)
            raise
        self.started = True

    def step(self, actions: list[int], chooser: Chooser | None = None) -> dict:
        """rewards, terminated, truncated, outcome, and final: (cells, viewer) of the games that ended (SameStep)."""
        if not self.started or any(not 0 <= a <= GROW for a in actions):
            raise Failed
        saved = copy.deepcopy(self.__dict__)
        n = len(self.games)
        out = {"rewards": [0.0] * n, "terminated": [False] * n, "truncated": [False] * n, "outcome": [0] * n,
               "final": [None] * n}
        try:
            for i in range(n):
                self.step_game(i, actions[i], chooser, out)
        except Failed:
            self.__dict__.update(saved)
            raise
        return out

    def step_game(self, i: int, action: int, chooser: Chooser | None, out: dict) -> None:
        s, g = self.setup, self.games[i]
        if (s.mode == "NextStep" and g.restart_next) or (s.mode == "Disabled" and g.finished):
            if g.finished:
                return
            g.restart_next = False
            self.start(i, chooser)
            return
        self_play = s.opponent == "self"
        mover = g.to_move if self_play else s.agent
        lead_before = frogs(bytes(g.cells), mover) - frogs(bytes(g.cells), 3 - mover)
        play(g.cells, mover, action)
        g.plies += 1
        g.to_move = 3 - mover
        terminated = over(bytes(g.cells), g.to_move)
        if not self_play and not terminated and g.plies < s.horizon:
            play(g.cells, 3 - mover, self.reply(i, chooser))
            g.plies += 1
            g.to_move = mover
            terminated = over(bytes(g.cells), g.to_move)
        truncated = not terminated and g.plies >= s.horizon
        red = red_outcome(bytes(g.cells))
        outcome = red * (1 if mover == 1 else -1)
        reward = float(outcome) if terminated else 0.0
        lead_after = frogs(bytes(g.cells), mover) - frogs(bytes(g.cells), 3 - mover)
        if s.shaping != 0.0:
            reward += (lead_after - lead_before) * (s.shaping / 64.0)
        out["rewards"][i] = reward
        out["terminated"][i] = terminated
        out["truncated"][i] = truncated
        ended = terminated or truncated
        out["outcome"][i] = (red if self_play else outcome) if ended else 0
        if not ended:
            return
        if s.mode == "NextStep":
            g.restart_next = True
        elif s.mode == "Disabled":
            g.finished = True
        else:
            out["final"][i] = (bytes(g.cells), self.viewer(i))
            self.start(i, chooser)


def planes(cells: bytes, viewer: int) -> list[list[int]]:
    """The viewer's four planes: own frogs, the other's, lily pads, empty cells."""
    codes = (viewer - 1, 2 - viewer, 2, 3)
    return [[1 if c == code else 0 for c in cells] for code in codes]


def mask(cells: bytes, player: int) -> list[bool]:
    legal = set(moves(cells, player))
    return [a in legal for a in range(GROW)] + [True]
