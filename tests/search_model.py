"""Plain Python players over the one-board model of the game (env_model): greedy's choice set,
minimax with the alpha-beta player's scores, and an AlphaZero-style search of one game with
the same arithmetic as the C++ one, for exact comparison."""

from __future__ import annotations

import math
from collections.abc import Callable
from dataclasses import dataclass

import numpy as np

import env_model

GROW = env_model.GROW
WIN = 1 << 20
FROG = 512


@dataclass(frozen=True)
class Position:
    cells: bytes
    side: int  # to move
    plies: int


def legal(cells: bytes, side: int) -> list[int]:
    """The legal plies by ascending id: the moves that change the board, then the grow."""
    return env_model.moves(cells, side) + [GROW]


def index_order(plies: list[int]) -> list[int]:
    """Plies in the order the players number them: by direction, then by cell, then the grow."""
    return sorted(plies, key=lambda ply: (ply == GROW, ply % 8, ply // 8))


def after(position: Position, ply: int) -> Position:
    cells = bytearray(position.cells)
    env_model.play(cells, position.side, ply)
    return Position(bytes(cells), 3 - position.side, position.plies + 1)


def lead(cells: bytes, side: int) -> int:
    return cells.count(side - 1) - cells.count(2 - side)


def ending(position: Position, horizon: int) -> str | None:
    if env_model.over(position.cells, position.side):
        return "terminated"
    return "truncated" if position.plies >= horizon else None


def ended_value(position: Position, end: str) -> int:
    """An ended game's value for its side to move: the outcome by frogs, 0 when truncated."""
    if end == "truncated":
        return 0
    difference = lead(position.cells, position.side)
    return (difference > 0) - (difference < 0)


# --- greedy --------------------------------------------------------------------

def greedy_choices(cells: bytes, side: int) -> set[int]:
    """The plies after which (own frogs - other frogs) is highest."""
    scores = {}
    for ply in legal(cells, side):
        board = bytearray(cells)
        env_model.play(board, side, ply)
        scores[ply] = lead(bytes(board), side)
    best = max(scores.values())
    return {ply for ply, score in scores.items() if score == best}


# --- minimax -------------------------------------------------------------------

def evaluate(position: Position) -> int:
    own, other = env_model.moves(position.cells, position.side), env_model.moves(position.cells, 3 - position.side)
    return FROG * lead(position.cells, position.side) + len(own) - len(other)


def minimax(position: Position, depth: int, horizon: int, distance: int = 0) -> int:
    """The negamax value without pruning, for the side to move."""
    end = ending(position, horizon)
    if end is not None:
        return ended_value(position, end) * (WIN - distance)
    if depth == 0:
        return evaluate(position)
    plies = legal(position.cells, position.side)
    return max(-minimax(after(position, ply), depth - 1, horizon, distance + 1) for ply in plies)


def minimax_best(position: Position, depth: int, horizon: int) -> tuple[int, set[int]]:
    """The root's value and the plies that reach it."""
    plies = legal(position.cells, position.side)
    values = {ply: -minimax(after(position, ply), depth - 1, horizon, 1) for ply in plies}
    best = max(values.values())
    return best, {ply for ply, value in values.items() if value == best}


# --- the players' draws -----------------------------------------------------------

class Draws:
    """A game's own stream of draws, from its first word, over the test extension's Philox: word j of game g
    is half j mod 2 of the block with counter (g lo, g hi, (j >> 1) lo, (j >> 1) hi) under the key."""

    def __init__(self, philox: Callable, key: int, game: int):
        self.philox, self.key, self.game = philox, key, game
        self.taken = 0

    def bits(self) -> int:
        block = self.taken >> 1
        words = self.philox((self.game & 0xFFFFFFFF, self.game >> 32, block & 0xFFFFFFFF, block >> 32), self.key)
        half = self.taken & 1
        self.taken += 1
        return words[2 * half] | words[2 * half + 1] << 32

    def below(self, k: int) -> int:
        bits = self.bits()
        return ((bits >> 32) * k + (((bits & 0xFFFFFFFF) * k) >> 32)) >> 32

    def unit(self) -> float:
        return (self.bits() >> 11) * 2.0**-53

    def open_unit(self) -> float:
        return ((self.bits() >> 11) + 1) * 2.0**-53

    def normal(self) -> float:
        radius = math.sqrt(-2.0 * math.log(self.open_unit()))
        return radius * math.cos(6.283185307179586 * self.unit())

    def gamma(self, shape: float) -> float:
        boosted = shape < 1.0
        d = (shape + 1.0 if boosted else shape) - 1.0 / 3.0
        c = 1.0 / math.sqrt(9.0 * d)
        while True:
            x = self.normal()
            v = 1.0 + c * x
            if v <= 0.0:
                continue
            cube = v * v * v
            if math.log(self.open_unit()) < 0.5 * x * x + d - d * cube + d * math.log(cube):
                value = d * cube
                break
        return value * math.pow(self.open_unit(), 1.0 / shape) if boosted else value


# --- PUCT ------------------------------------------------------------------------

F32 = np.float32


@dataclass
class Settings:
    simulations: int
    c_init: float = 1.25
    c_base: float = 19652.0
    alpha: float = 0.3
    fraction: float = 0.25
    temperature: float = 1.0

    def as_tuple(self) -> tuple:
        return (self.simulations, self.c_init, self.c_base, self.alpha, self.fraction, self.temperature)


class Node:
    def __init__(self, position: Position, horizon: int):
        self.position = position
        end = ending(position, horizon)
        self.ended = None if end is None else ended_value(position, end)
        self.visits = 0
        self.value = F32(0)
        self.edges: list[Edge] = []


class Edge:
    def __init__(self, ply: int, prior: np.float32):
        self.ply, self.prior = ply, prior
        self.visits, self.value = 0, F32(0)
        self.q, self.u = F32(0), prior
        self.child: Node | None = None


Evaluator = Callable[[bytes, int], tuple[np.ndarray, float]]


def puct(root_position: Position, horizon: int, settings: Settings, evaluate: Evaluator,
         draws: Draws) -> tuple[int, dict[int, int], float]:
    """One game's search as the C++ search makes it: (ply, root visits by id, root value)."""
    fraction = float(F32(settings.fraction))
    c_init, c_base = float(F32(settings.c_init)), float(F32(settings.c_base))
    root = Node(root_position, horizon)
    if root.ended is not None:
        return GROW, {}, float(root.ended)

    def expand(node: Node, noisy: bool) -> np.float32:
        logits, value = evaluate(node.position.cells, node.position.side)
        plies = index_order(legal(node.position.cells, node.position.side))
        top = max(float(logits[ply]) for ply in plies)
        weights = [math.exp(float(logits[ply]) - top) for ply in plies]
        total = sum(weights)
        noise = [draws.gamma(float(F32(settings.alpha))) for _ in plies] if noisy else []
        noise_total = sum(noise)
        for k, ply in enumerate(plies):
            prior = weights[k] / total
            if noisy:
                share = noise[k] / noise_total if noise_total > 0.0 else 1.0 / len(plies)
                prior = (1.0 - fraction) * prior + fraction * share
            node.edges.append(Edge(ply, F32(prior)))
        return F32(value)

    def back_up(path: list[tuple[Node, Edge | None]], value: np.float32) -> None:
        # path: (node, the edge into it) from the root down.
        for node, edge in reversed(path):
            node.value = F32(node.value + value)
            node.visits += 1
            if edge is None:
                return
            value = F32(-value)
            edge.value = F32(edge.value + value)
            edge.visits += 1
            edge.q = F32(edge.value / F32(edge.visits))
            edge.u = F32(edge.prior / (F32(1) + F32(edge.visits)))

    back_up([(root, None)], expand(root, settings.fraction > 0.0))
    for _ in range(settings.simulations):
        node, path = root, [(root, None)]
        while True:
            if node.ended is not None:
                back_up(path, F32(node.ended))
                break
            n = float(node.visits)
            explore = F32((c_init + math.log((1.0 + n + c_base) / c_base)) * math.sqrt(n))
            scores = [F32(edge.q + explore * edge.u) for edge in node.edges]
            edge = node.edges[int(np.argmax(scores))]  # the first of the highest
            if edge.child is None:
                edge.child = Node(after(node.position, edge.ply), horizon)
                path.append((edge.child, edge))
                if edge.child.ended is not None:
                    back_up(path, F32(edge.child.ended))
                else:
                    back_up(path, expand(edge.child, False))
                break
            node = edge.child
            path.append((node, edge))

    visits = {edge.ply: edge.visits for edge in root.edges if edge.visits}
    most = max(edge.visits for edge in root.edges)
    if settings.temperature == 0.0:
        tied = [edge for edge in root.edges if edge.visits == most]
        chosen = tied[draws.below(len(tied))]
    else:
        power = 1.0 / float(F32(settings.temperature))
        weights = [0.0 if edge.visits == 0 else math.pow(edge.visits / most, power) for edge in root.edges]
        mark = draws.unit() * sum(weights)
        chosen = None
        for edge, weight in zip(root.edges, weights):
            if weight == 0.0:
                continue
            chosen = edge
            if mark < weight:
                break
            mark -= weight
    return chosen.ply, visits, float(F32(root.value / F32(root.visits)))
