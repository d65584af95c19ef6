"""The callables' signatures: the text signatures that inspect reads, and the
binding of every call shape against them.

Each callable of Boards, Games and Quorvels is declared once in the C++ and its text
signature, binding and messages are derived from that declaration; the
binding must accept exactly the calls that inspect.signature(...).bind
accepts. The test extension's Sample class has the shapes that the modules
lack (a positional-only parameter with others, required keyword-only ones).
"""

from __future__ import annotations

import inspect
import itertools

import numpy as np
import pytest

from quorvels_board import Boards, Games
from quorvels_gym import Quorvels

BOARDS_SIGNATURES = {
    "step": "($self, player, row, col, dir, grow, *, where=None, out=None)",
    "legal_moves": "($self, player, *, out=None)",
    "observe": "($self, player, *, out=None)",
    "counts": "($self, *, out=None)",
    "can_change": "($self, player, *, out=None)",
    "legal_actions": "($self, player, *, out=None)",
    "step_actions": "($self, player, actions, *, where=None, out=None)",
    "sample_actions": "($self, player, *, where=None, out=None)",
    "random_step": "($self, player, *, where=None, out=None)",
    "reseed": "($self, seed=None)",
    "render": "($self, i=0)",
    "copy": "($self)",
    "__copy__": "($self)",
    "__deepcopy__": "($self, memo, /)",
    "__reduce__": "($self)",
    "__reduce_ex__": "($self, protocol, /)",
    "__setstate__": "($self, state, /)",
}

GAMES_SIGNATURES = {
    "reset": "($self, seed=None, where=None, *, obs=None, mask=None)",
    "step": "($self, actions, *, obs=None, mask=None, rewards=None, terminated=None, truncated=None, outcome=None, "
            "final_obs=None)",
    "play": "($self, action, *, obs=None, mask=None)",
    "play_outputs": "($self, *, obs=None, mask=None)",
    "observe": "($self, player=0, *, out=None)",
    "legal_actions": "($self, player=0, *, out=None)",
    "copy": "($self)",
    "__copy__": "($self)",
    "__deepcopy__": "($self, memo, /)",
    "__reduce__": "($self)",
    "__setstate__": "($self, state, /)",
}


def test_the_text_signatures_of_games():
    assert Games.__text_signature__ == (
        "(n=1, *, frogs=2, openings=None, first_player=1, horizon=200, shaping=0.0, opponent='random', "
        "agent_player=1, autoreset_mode='NextStep', obs_dtype='float32', masks=True, seed=None, first_game=0)")
    shown = {name: getattr(Games, name).__text_signature__ for name in GAMES_SIGNATURES}
    assert shown == GAMES_SIGNATURES
    declared = [name for name, value in vars(Games).items() if type(value).__name__ == "method_descriptor"]
    assert declared == list(GAMES_SIGNATURES)


def test_the_text_signatures_of_boards():
    assert Boards.__text_signature__ == "(n=1, *, seed=None)"
    shown = {name: getattr(Boards, name).__text_signature__ for name in BOARDS_SIGNATURES}
    assert shown == BOARDS_SIGNATURES
    # The methods of the table are all there are, in the order the class lists them.
    declared = [name for name, value in vars(Boards).items() if type(value).__name__ == "method_descriptor"]
    assert declared == list(BOARDS_SIGNATURES)


def test_the_sample_declarations(testext):
    sample = testext.sample_class()
    assert (sample.__text_signature__, sample.__doc__) == ("(x=None)", "A sample class.")
    assert sample.call.__text_signature__ == "($self, a, /, b, c=None, *, opt=None, k, k2)"
    assert sample.call.__doc__ == "Returns {parameter: argument}."
    assert (sample.empty.__text_signature__, sample.empty.__doc__) == ("($self)", None)
    assert (sample.first.__text_signature__, sample.first.__doc__) == ("($self, a, /)", None)


# A value that every method takes for each parameter, so that only binding can fail.
VALUES = {"player": 1, "row": 0, "col": 0, "dir": 0, "grow": True, "where": None, "out": None, "actions": 512,
          "seed": 1, "i": 0, "n": 2, "memo": {}, "protocol": 2, "state": bytes(128), "x": 1, "action": 512,
          **dict.fromkeys(["obs", "mask", "rewards", "terminated", "truncated", "outcome", "final_obs"])}
UNKNOWN = "size"


def call_shapes(parameters: list[str], value=lambda name: VALUES.get(name, 1)):
    """(args, kwargs) of every shape over the parameters: 0 to one more than
    their number of positional arguments, and every set of keywords among the
    parameters and one unknown name, in parameter order and reversed; each
    argument is value(parameter name), or value(None) beyond the parameters."""
    names = parameters + [UNKNOWN]
    for count in range(len(parameters) + 2):
        args = tuple(value(name) for name in parameters[:count]) + (value(None),) * (count - len(parameters))
        for size in range(len(names) + 1):
            for chosen in itertools.combinations(names, size):
                for order in {chosen, chosen[::-1]}:
                    yield args, {name: value(name) for name in order}


def binding_failure(call, display_name, args, kwargs):
    """The message of the binding TypeError that call(*args, **kwargs) raises
    (ours or the interpreter's, which words its own for METH_NOARGS and
    METH_O), or None when it binds; any other failure fails the test."""
    try:
        call(*args, **kwargs)
    except TypeError as error:
        message = str(error)
        if message.startswith(tuple(f"{display_name} {verb} " for verb in ("takes", "got", "missing"))):
            return message
        raise
    return None


def refused_by_inspect(signature, args, kwargs):
    try:
        signature.bind(*args, **kwargs)
    except TypeError:
        return True
    return False


def callables():
    """(id, callable, display name, values) of every method of a Boards, a Games and a Quorvels, and
    the constructors; values: those that the callable takes in place of VALUES'."""
    boards = Boards(2, seed=1)
    np.asarray(boards)[:, ::2, ::3] = 0
    yield "Boards()", Boards, "Boards()", {}
    for name in BOARDS_SIGNATURES:
        yield f"Boards.{name}", getattr(boards, name), f"Boards.{name}()", {}
    games = Games(1, seed=1)
    games.reset()
    yield "Games()", Games, "Games()", {"n": 1, "frogs": 2, "masks": True, "first_game": 3}
    for name in GAMES_SIGNATURES:
        yield f"Games.{name}", getattr(games, name), f"Games.{name}()", {"state": games.__reduce__()[2]}
    quorvels = Quorvels()
    yield "Quorvels()", Quorvels, "Quorvels.__new__()", {}
    for name in ("help", "step"):
        yield f"Quorvels.{name}", getattr(quorvels, name), f"Quorvels.{name}()", {}


CALLABLES = list(callables())


@pytest.mark.parametrize("call, display_name, values", [case[1:] for case in CALLABLES],
                         ids=[case[0] for case in CALLABLES])
def test_binding_refuses_exactly_what_inspect_refuses(call, display_name, values):
    signature = inspect.signature(call)
    given = {**VALUES, **values}
    # The constructor of Games has thirteen parameters: its shapes are those over the ones it is given values for.
    parameters = list(values) if display_name == "Games()" else list(signature.parameters)
    shapes = list(call_shapes(parameters, value=lambda name: given.get(name, 1)))
    disagreements = [
        (args, kwargs, failure)
        for args, kwargs in shapes
        if ((failure := binding_failure(call, display_name, args, kwargs)) is not None)
        != refused_by_inspect(signature, args, kwargs)
    ]
    assert disagreements == []


def test_sample_binding_is_inspects(testext):
    # Sample's methods return their binding: it must be inspect's, argument for argument.
    sample = testext.sample_class()()
    for method, display_name in [(sample.call, "Sample.call()"), (sample.empty, "Sample.empty()"),
                                 (sample.first, "Sample.first()")]:
        signature = inspect.signature(method)
        # A value of its own for each parameter, so that a value in the wrong slot shows.
        for args, kwargs in call_shapes(list(signature.parameters), value=lambda name: f"value of {name}"):
            try:
                expected = signature.bind(*args, **kwargs).arguments
            except TypeError:
                assert binding_failure(method, display_name, args, kwargs) is not None, (args, kwargs)
                continue
            assert method(*args, **kwargs) == expected, (args, kwargs)


def started_games() -> Games:
    games = Games(3, seed=4)
    games.reset()
    return games


# Calls with every default written out, and without them.
DEFAULTS = [
    ("Boards()", lambda **given: Boards(**given), {"n": 1}),
    ("render", lambda **given: Boards(3).render(**given), {"i": 0}),
    ("step", lambda **given: Boards(3).step(1, 0, 0, 0, True, **given), {"where": None, "out": None}),
    ("counts", lambda **given: Boards(3).counts(**given), {"out": None}),
    ("sample_actions", lambda **given: Boards(3, seed=4).sample_actions(1, **given), {"where": None, "out": None}),
    ("Games.observe", lambda **given: started_games().observe(**given), {"player": 0, "out": None}),
    ("Games.legal_actions", lambda **given: started_games().legal_actions(**given), {"player": 0, "out": None}),
    ("Games.step", lambda **given: b"".join(bytes(r) for r in started_games().step(512, **given)[:6]),
     dict.fromkeys(["obs", "mask", "rewards", "terminated", "truncated", "outcome", "final_obs"])),
]


@pytest.mark.parametrize("call, defaults", [case[1:] for case in DEFAULTS], ids=[case[0] for case in DEFAULTS])
def test_a_default_as_shown_is_the_default(call, defaults):
    # The text signature shows the defaults; the bodies give an absent argument that meaning.
    shown, absent = call(**defaults), call()
    assert (type(shown), memoryview(shown.encode() if isinstance(shown, str) else shown).tobytes()) == (
        type(absent), memoryview(absent.encode() if isinstance(absent, str) else absent).tobytes())
