"""quorvels_board.Player: the named players as objects that choose a ply in each game of a Games,
against the plain references of search_model.py, deterministic over batch cuts and threads."""

from __future__ import annotations

import copy
import pickle

import numpy as np
import pytest

import search_model
from played_games import episode_frames, on_two_threads, played_games, positions, replayed
from quorvels_board import GROW, Games, Player
from search_model import Position

HORIZON = 200


def live(position: Position) -> bool:
    return search_model.ending(position, HORIZON) is None


def test_greedy_chooses_among_the_greedy_plies():
    games = played_games(64, 6)
    chosen = np.asarray(Player("greedy", seed=1).actions(games))
    checked = 0
    for position, ply in zip(positions(games), chosen.tolist()):
        if live(position):
            assert ply in search_model.greedy_choices(position.cells, position.side)
            checked += 1
    assert checked > 32


@pytest.mark.parametrize("depth", [1, 2])
def test_alphabeta_chooses_a_minimax_best_ply(depth):
    games = played_games(12, 4, seed=9)
    chosen = np.asarray(Player(f"alphabeta:{depth}", seed=2).actions(games)).tolist()
    for position, ply in zip(positions(games), chosen):
        if live(position):
            assert ply in search_model.minimax_best(position, depth, HORIZON)[1]


@pytest.mark.parametrize("name", ["random", "greedy", "mcts:20"])
def test_plies_are_legal_and_ended_games_grow(name):
    games = played_games(48, 30, seed=3)
    chosen = np.asarray(Player(name, seed=4).actions(games)).tolist()
    ended = 0
    for position, ply in zip(positions(games), chosen):
        if live(position):
            assert ply in search_model.legal(position.cells, position.side)
        else:
            assert ply == GROW
            ended += 1
    assert ended > 0


@pytest.mark.parametrize("name", ["random", "greedy", "mcts:30"])
def test_the_same_plies_over_batch_cuts_threads_and_calls(name):
    whole = played_games(10, 3, seed=11)
    player = Player(name, seed=7)
    first = [np.asarray(player.actions(whole)).tolist() for _ in range(3)]
    halves = [played_games(4, 3, seed=11), played_games(6, 3, seed=11, first_game=4)]
    assert np.array_equal(np.concatenate([np.asarray(half.cells) for half in halves]), np.asarray(whole.cells))
    split = Player(name, seed=7, threads=3)
    second = [sum((np.asarray(split.actions(half)).tolist() for half in halves), []) for _ in range(3)]
    assert second == first


def test_each_call_draws_on_and_the_seed_keys_the_draws():
    games = played_games(32, 2)
    player = Player("random", seed=1)
    calls = [np.asarray(player.actions(games)).tolist() for _ in range(2)]
    assert calls[0] != calls[1]
    assert np.asarray(Player("random", seed=1).actions(games)).tolist() == calls[0]
    assert np.asarray(Player("random", seed=2).actions(games)).tolist() != calls[0]


def test_attributes_and_repr():
    player = Player("alphabeta:3", seed=12, threads=2)
    assert (player.name, player.seed, player.threads) == ("alphabeta:3", 12, 2)
    assert repr(player) == "<quorvels_board.Player 'alphabeta:3'>"
    assert isinstance(Player("greedy").seed, int)


FORMS = ("must be 'random', 'greedy', 'alphabeta:D' (D from 1 to 8) or 'mcts:S' (S from 1 to 1000000)")


@pytest.mark.parametrize("call, error, message", [
    (lambda: Player(3), TypeError, f"Player(): argument 'name' {FORMS}, not 'int'"),
    (lambda: Player("alphabeta:9"), ValueError, f"Player(): argument 'name' {FORMS}, not 'alphabeta:9'"),
    (lambda: Player("mcts:0"), ValueError, f"Player(): argument 'name' {FORMS}, not 'mcts:0'"),
    (lambda: Player("greedy", threads=0), ValueError,
     "Player(): argument 'threads' must be an integer from 1 to 256, not 0"),
    (lambda: Player("greedy").actions(3), TypeError,
     "Player.actions(): argument 'games' must be a quorvels_board.Games, not 'int'"),
])
def test_errors(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value) == message


def test_actions_of_games_that_are_stepping_fail():
    player = Player("greedy")
    games = Games(2, opponent=lambda obs, mask: player.actions(games), seed=1)
    games.reset()
    with pytest.raises(RuntimeError) as raised:
        games.step(np.asarray(games.legal_actions()).argmax(axis=1))
    assert str(raised.value) == ("Games object is in use by another call (on another thread "
                                 "or further up this one)")


@pytest.mark.parametrize("duplicate", [copy.copy, copy.deepcopy, lambda player: pickle.loads(pickle.dumps(player))])
def test_copies_and_pickles_draw_on_as_the_original(duplicate):
    games = played_games(9, 2, first_game=5)
    player = Player("mcts:12", seed=3, threads=2)
    player.actions(games)  # odd and even word counts alike
    twin = duplicate(player)
    assert (twin.name, twin.seed, twin.threads) == ("mcts:12", 3, 2)
    for _ in range(2):
        assert np.asarray(twin.actions(games)).tolist() == np.asarray(player.actions(games)).tolist()


@pytest.mark.parametrize("duplicate", [copy.copy, lambda player: pickle.loads(pickle.dumps(player))])
def test_a_player_that_has_not_drawn_copies_too(duplicate):
    twin = duplicate(Player("mcts:8", seed=4))
    games = played_games(6, 3)
    assert np.asarray(twin.actions(games)).tolist() == np.asarray(Player("mcts:8", seed=4).actions(games)).tolist()


@pytest.mark.parametrize("state", [(b"\0" * 15,), b"\0" * 16, (b"\0" * 16, 0), ("x" * 16,)])
def test_setstate_refuses_what_is_no_draw_counts(state):
    with pytest.raises(ValueError) as raised:
        Player("random").__setstate__(state)
    assert str(raised.value) == "Player.__setstate__(): the state must be a tuple (counts,) of bytes, 16 a game"


@pytest.mark.testext
@pytest.mark.parametrize("n, releases", [(4095, 0), (4096, 1)])
def test_large_batches_give_up_the_lock(testext, n, releases):
    games = Games(n, opponent=None, seed=1)
    games.reset()
    player = Player("greedy", seed=1)
    before = testext.lock_releases()
    player.actions(games)
    assert testext.lock_releases() - before == releases


def test_two_threads_on_one_player_either_play_or_are_refused():

    games = Games(8192, opponent=None, seed=1, frogs=4)
    games.reset()
    player = Player("alphabeta:2", seed=1)
    outcomes = on_two_threads(lambda: np.asarray(player.actions(games)).copy())
    for outcome in outcomes:
        if isinstance(outcome, str):
            assert outcome == ("Player object is in use by another call (on another thread "
                               "or further up this one)")
        else:
            assert outcome.shape == (8192,)
    assert any(not isinstance(outcome, str) for outcome in outcomes)


# -- a Player as the opponent of Games -------------------------------------------------------

IN_USE = "Player object is in use by another call (on another thread or further up this one)"


@pytest.mark.parametrize("name, threads", [("random", 1), ("greedy", 2), ("alphabeta:2", 1), ("mcts:25", 3)])
@pytest.mark.parametrize("agent_player", [1, 2])
def test_a_player_opponent_replies_as_its_actions_on_the_same_games(name, threads, agent_player):
    opponent = Player(name, seed=11, threads=threads)
    # Four frogs a side: no first reply ends a game, which would make the reset draw another opening.
    pairs, twin = replayed(opponent, agent_player, steps=12, frogs=4)
    for played, mirrored in pairs:
        assert np.array_equal(played, mirrored)
    # Both drew the same words on every game index: the same counts, the same next plies.
    assert pickle.dumps(opponent) == pickle.dumps(twin)


OPENING = bytes([3] * 9 + [0] + [3] * 40 + [1] + [3] * 8 + [0] + [3] * 4)


def test_the_players_seed_keys_its_replies_and_the_games_seed_does_not():
    def cells(opponent, games_seed):
        pairs, _ = replayed(opponent, 1, steps=8, seed=games_seed, openings=OPENING)
        return pairs[-1][0]

    # One opening: the games' seed changes nothing but the draws of the games' own streams.
    assert np.array_equal(cells(Player("mcts:10", seed=1), 3), cells(Player("mcts:10", seed=1), 4))
    assert not np.array_equal(cells(Player("mcts:10", seed=1), 3), cells(Player("mcts:10", seed=2), 3))


def test_a_named_opponent_draws_from_the_games_streams_instead():
    def cells(games_seed):
        games = Games(48, opponent="mcts:10", autoreset_mode="Disabled", seed=games_seed, openings=OPENING)
        _, mask = games.reset()
        for _ in range(8):
            _, mask, *_ = games.step(np.asarray(mask).argmax(axis=1))
        return np.asarray(games.cells).copy()

    assert not np.array_equal(cells(3), cells(4))


@pytest.mark.parametrize("duplicate", [
    copy.copy, copy.deepcopy, lambda games: pickle.loads(pickle.dumps(games)), lambda games: games.copy()])
def test_copies_of_games_play_on_with_a_copy_of_their_player(duplicate):
    opponent = Player("mcts:15", seed=2)
    games = Games(32, opponent=opponent, seed=6)
    _, mask = games.reset()
    games.step(np.asarray(mask).argmax(axis=1))
    twin = duplicate(games)
    assert twin.opponent is not opponent
    assert (twin.opponent.name, twin.opponent.seed) == ("mcts:15", 2)
    assert pickle.dumps(twin.opponent) == pickle.dumps(opponent)
    ids = np.asarray(games.legal_actions()).argmax(axis=1)
    for _ in range(3):
        games.step(ids)
        twin.step(ids)
        assert np.array_equal(np.asarray(games.cells), np.asarray(twin.cells))
    assert games.opponent is opponent


def test_a_player_held_by_a_step_is_refused_to_other_calls():
    opponent = Player("greedy", seed=1)
    games = Games(4, opponent=opponent, seed=1)
    games.reset()
    other = Games(4, opponent=None, seed=2)
    other.reset()
    before = pickle.dumps(games)

    class Sneaky:
        """An action id whose conversion asks the stepping games' player for plies."""

        def __index__(self):
            opponent.actions(other)
            return GROW

    with pytest.raises(RuntimeError) as raised:
        games.step(Sneaky())
    assert str(raised.value) == IN_USE
    assert pickle.dumps(games) == before
    # Once the step is over the player plays again, for the games and for anyone.
    games.step(GROW)
    assert np.asarray(opponent.actions(other)).shape == (4,)


@pytest.mark.testext
@pytest.mark.parametrize("n, releases", [(4095, 0), (4096, 1)])
def test_games_with_a_player_opponent_give_up_the_lock_as_with_a_name(testext, n, releases):
    games = Games(n, opponent=Player("greedy", seed=1), seed=1)
    games.reset()
    before = testext.lock_releases()
    games.step(GROW)
    assert testext.lock_releases() - before == releases


def test_a_reset_that_fails_leaves_the_player_as_it_was():
    # Red's grow covers both blue frogs: every opening ends with the opponent's first reply.
    cells = bytearray([3] * 64)
    cells[27], cells[28], cells[35] = 0, 1, 1
    opponent = Player("mcts:50", seed=1)
    untouched = pickle.dumps(opponent)
    games = Games(4, openings=bytes(cells), agent_player=2, opponent=opponent, seed=1)
    with pytest.raises(ValueError) as raised:
        games.reset()
    assert str(raised.value) == "no opening that does not end at once was drawn in 100 tries"
    assert pickle.dumps(opponent) == untouched
    # The replies it searched drew words: kept, they would have changed its counts.
    mirror = Games(4, openings=bytes(cells), opponent=None, seed=1)
    mirror.reset()
    assert np.asarray(opponent.actions(mirror)).tolist() == [GROW] * 4
    assert pickle.dumps(opponent) != untouched


def test_a_seeded_reset_starts_the_players_streams_of_those_games_over():
    opponent = Player("mcts:12", seed=7)
    elsewhere = played_games(3, 2, first_game=100)
    opponent.actions(elsewhere)
    games = Games(16, opponent=opponent, agent_player=2, seed=1)  # the player replies in the reset too

    first = episode_frames(games, 5, seed=3)
    again = episode_frames(games, 5, seed=3)
    assert all(np.array_equal(a, b) for a, b in zip(first, again))
    # Without a seed both the games' and the player's draws go on.
    assert not all(np.array_equal(a, b) for a, b in zip(first, episode_frames(games, 5)))
    # The counts of other game indices are the player's own business.
    twin = Player("mcts:12", seed=7)
    twin.actions(elsewhere)
    assert np.asarray(opponent.actions(elsewhere)).tolist() == np.asarray(twin.actions(elsewhere)).tolist()


def test_two_games_stepping_at_once_with_one_player_either_step_or_are_refused():
    import threading

    opponent = Player("alphabeta:1", seed=1)
    batches = [Games(8192, opponent=opponent, frogs=4, seed=seed, first_game=8192 * seed) for seed in (0, 1)]
    for games in batches:
        games.reset()
    before = [np.asarray(games.cells).copy() for games in batches]
    outcomes = [None, None]

    def step(k):
        try:
            batches[k].step(GROW)
            outcomes[k] = "stepped"
        except RuntimeError as error:
            outcomes[k] = str(error)

    threads = [threading.Thread(target=step, args=(k,)) for k in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert "stepped" in outcomes
    for k, outcome in enumerate(outcomes):
        if outcome != "stepped":
            assert outcome == IN_USE
            assert np.array_equal(np.asarray(batches[k].cells), before[k])  # refused before anything moved
