"""quorvels_env.evaluation: matches between players over many games, their counts and intervals."""

from __future__ import annotations

from types import SimpleNamespace

import numpy as np
import pytest

from quorvels_board import Player
from quorvels_env.evaluation import MatchResult, elo_ratings, play_match, wilson_interval


@pytest.mark.parametrize("count, total, low, high", [
    (0, 10, 0.0, 0.27753),
    (5, 10, 0.23659, 0.76341),
    (10, 10, 0.72247, 1.0),
])
def test_wilson_interval(count, total, low, high):
    assert wilson_interval(count, total) == pytest.approx((low, high), abs=1e-5)


@pytest.mark.parametrize("count, total", [(81, 263), (1, 3), (499, 1000)])
def test_wilson_bounds_are_the_roots_of_the_score_equation(count, total):
    # (rate - p)**2 == z**2 * p * (1 - p) / total at both bounds.
    z, rate = 1.959963984540054, count / total
    for bound in wilson_interval(count, total):
        assert (rate - bound) ** 2 == pytest.approx(z * z * bound * (1 - bound) / total, rel=1e-9)


def first_legal(obs: np.ndarray, mask: np.ndarray) -> np.ndarray:
    assert obs.shape == (len(mask), 4, 8, 8) and mask.shape == (len(obs), 513) and mask.dtype == np.int8
    return mask.argmax(axis=1)


@pytest.mark.parametrize("a, b, games", [
    ("greedy", "random", 7),
    ("mcts:20", Player("alphabeta:1", seed=3), 10),
    (first_legal, "random", 9),
    (first_legal, first_legal, 1),
])
def test_counts_add_up_and_a_seed_repeats_the_match(a, b, games):
    result = play_match(a, b, games=games, seed=4)
    assert result.wins + result.draws + result.losses == result.games == games
    if not isinstance(b, Player):  # a Player object's draws go on from match to match
        assert play_match(a, b, games=games, seed=4) == result


def test_other_seeds_play_other_matches():
    results = {play_match("random", "random", games=64, seed=seed) for seed in range(4)}
    assert len(results) > 1


def test_a_player_against_itself_is_even():
    result = play_match("greedy", "greedy", games=2000, seed=1)
    low, high = result.win_interval
    assert low <= result.losses / result.games <= high


def test_greedy_beats_random_from_either_colour():
    result = play_match("greedy", "random", games=400, seed=2)
    assert result.win_interval[0] > result.losses / result.games
    assert result.score > 0.5
    mirrored = play_match("random", "greedy", games=400, seed=2)
    assert mirrored.loss_interval[0] > mirrored.wins / mirrored.games


def test_a_policy_sees_only_the_games_where_it_moves():
    seen = []

    def policy(obs, mask):
        seen.append(len(obs))
        return first_legal(obs, mask)

    play_match(policy, "random", games=6, seed=0)
    assert seen and max(seen) <= 3  # three games with each colour, one batch at a time


class Delegate:
    """A player of its own: a quorvels_board.Player behind an actions(games) method."""

    def __init__(self, name: str, seed: int) -> None:
        self.player = Player(name, seed=seed)
        self.calls = 0

    def actions(self, games):
        self.calls += 1
        return np.asarray(self.player.actions(games)).astype(np.int64)


def test_an_object_with_actions_plays_as_the_player_it_asks():
    delegate = Delegate("alphabeta:1", seed=5)
    result = play_match(delegate, "greedy", games=40, seed=6)
    assert delegate.calls > 0
    assert result == play_match(Player("alphabeta:1", seed=5), "greedy", games=40, seed=6)


def test_the_score_counts_half_the_draws():
    assert MatchResult(games=4, wins=1, draws=2, losses=1).score == 0.5


@pytest.mark.parametrize("a, kwargs, error, message", [
    (lambda obs, mask: mask.argmax(axis=1)[:1], {"games": 4}, ValueError,
     "the policy must return 2 integer action ids, not an array of shape (1,) and dtype int64"),
    (lambda obs, mask: np.zeros(len(obs), np.float32), {"games": 2}, ValueError,
     "the policy must return 1 integer action ids, not an array of shape (1,) and dtype float32"),
    (lambda obs, mask: np.full(len(obs), 600), {"games": 2}, ValueError,
     "the policy chose 600, not a legal id, in game 0"),
    (3, {"games": 2}, TypeError,
     "a must be a player's name, an object with actions(games) or a policy(obs, mask), not 'int'"),
    (SimpleNamespace(actions=lambda games: np.zeros(len(games) + 1, np.int16)), {"games": 4}, ValueError,
     "actions(games) must return 2 integer action ids, not an array of shape (3,) and dtype int16"),
    (SimpleNamespace(actions=lambda games: np.full(len(games), 7)), {"games": 2}, ValueError,
     "actions(games) chose 7, not a legal id, in game 0"),
    ("greedy", {"games": 0}, ValueError, "games must be a positive integer, not 0"),
])
def test_errors(a, kwargs, error, message):
    with pytest.raises(error) as raised:
        play_match(a, "random", seed=0, **kwargs)
    assert str(raised.value) == message


def test_wilson_interval_refuses_counts_outside_the_total():
    with pytest.raises(ValueError) as raised:
        wilson_interval(3, 2)
    assert str(raised.value) == "count must be from 0 to 2, not 3"


def test_elo_ratings_recover_the_ratings_that_made_the_scores():
    ratings = np.array([0.0, 150.0, 400.0, 420.0])
    expected = 1 / (1 + 10 ** ((ratings[None, :] - ratings[:, None]) / 400))
    games = np.full((4, 4), 100_000.0) - np.diag(np.full(4, 100_000.0))
    fitted, errors = elo_ratings(expected * games, games)
    assert fitted == pytest.approx(ratings, abs=0.5)
    assert errors[0] == 0 and (errors[1:] > 0).all() and (errors[1:] < 5).all()


def test_elo_ratings_stay_finite_when_a_player_loses_every_game():
    games = np.array([[0, 10, 10], [10, 0, 10], [10, 10, 0]], float)
    scores = np.array([[0, 0, 0], [10, 0, 4], [10, 6, 0]], float)
    fitted, _ = elo_ratings(scores, games)
    assert fitted[0] == 0 and np.isfinite(fitted).all()
    assert 0 < fitted[1] < fitted[2]
