"""help() and step() from Python: results, the receiver, the use of an instance."""

import sys

import pytest

from quorvels_gym import Quorvels

from argument_objects import Index


@pytest.fixture
def q():
    return Quorvels()


@pytest.mark.parametrize(
    "args, kwargs",
    [
        ((1, 0, 0, 0, True), {}),
        ((), {"player": 1, "row": 0, "col": 0, "dir": 0, "grow": True}),
        ((1, 0), {"grow": True, "col": 0, "dir": 0}),
        ((2, 3, 4, 7, False), {}),
    ],
)
def test_step_returns_none(q, args, kwargs, capfd):
    assert q.step(*args, **kwargs) is None
    assert capfd.readouterr().out.startswith("代码执行时间: ")


def test_help_returns_none(q, capfd):
    assert q.help() is None
    assert capfd.readouterr().out.startswith("欢迎使用 quorvels 游戏的强化学习 gym！\n\n")


def test_help_rejects_arguments_with_the_interpreters_message(q, capfd):
    with pytest.raises(TypeError) as caught:
        q.help(1)
    assert str(caught.value) == "Quorvels.help() takes no arguments (1 given)"
    assert capfd.readouterr().out == ""


def test_descriptor_check_comes_before_the_entry_point(capfd):
    with pytest.raises(TypeError) as caught:
        Quorvels.step(5, 1, 0, 0, 0, True)
    # The interpreter's own wording, which names the type differently across versions.
    assert str(caught.value) in {
        f"descriptor 'step' for '{name}' objects doesn't apply to a 'int' object"
        for name in ("Quorvels", "builtins.Quorvels")
    }
    assert capfd.readouterr().out == ""


@pytest.mark.parametrize(
    "receiver, qualname", [(5, "int"), (None, "NoneType"), (object(), "object")]
)
def test_receiver_check_behind_the_descriptor(testext, receiver, qualname):
    message = f"'{qualname}' object cannot be converted to 'Quorvels'"
    for call in (lambda: testext.call_help_entry(receiver), lambda: testext.call_step_entry(receiver, 1, 0, 0, 0, True)):
        with pytest.raises(TypeError) as caught:
            call()
        assert str(caught.value) == message


@pytest.mark.parametrize(
    "inner, exception_message",
    [
        (lambda q: q.help(), "Already mutably borrowed"),
        (lambda q: q.step(1, 0, 0, 0, True), "Already borrowed"),
    ],
)
def test_reentrant_call_on_the_same_instance_conflicts(q, inner, exception_message, capfd):
    seen = []

    def reenter():
        try:
            inner(q)
        except RuntimeError as error:
            seen.append(error)
            raise

    with pytest.raises(RuntimeError) as caught:
        q.step(1, Index(0, reenter), 0, 0, True)
    assert len(seen) == 1 and caught.value is seen[0]
    assert str(caught.value) == exception_message
    assert capfd.readouterr().out == ""
    # The use was given back: both methods work again.
    assert q.step(1, 0, 0, 0, True) is None
    assert q.help() is None


def test_reentrant_call_on_another_instance_works(q, capfd):
    other = Quorvels()
    q.step(1, Index(0, lambda: other.help()), 0, 0, False)
    q.step(1, Index(0, lambda: other.step(2, 0, 0, 0, True)), 0, 0, False)
    out = capfd.readouterr().out
    assert out.count("代码执行时间: ") == 3
    assert out.count("欢迎使用") == 1


@pytest.mark.parametrize(
    "args, exception, message",
    [
        ((1, "x", 0, 0, True), TypeError, "argument 'row': 'str' object cannot be interpreted as an integer"),
        ((1, 0, 0, 0, None), TypeError, "argument 'grow': 'NoneType' object cannot be converted to 'PyBool'"),
        ((1, 0, 0, 200, True), OverflowError, "out of range integral type conversion attempted"),
        ((3, 0, 0, 0, True), ValueError, "player not in range"),
        ((1, 0, 0, 8, False), ValueError, "dir not in range"),
    ],
)
def test_failures_give_the_instance_back(q, args, exception, message, capfd):
    for _ in range(3):
        with pytest.raises(exception) as caught:
            q.step(*args)
        assert type(caught.value) is exception
        assert str(caught.value) == message
    assert capfd.readouterr().out == ""
    assert q.step(1, 0, 0, 0, False) is None


@pytest.mark.parametrize("player, row, col, direction, message", [
    (0, 0, 0, 0, "player not in range"),
    (1, 8, 0, 0, "row not in range"),
    (1, 0, -1, 0, "col not in range"),
    (1, 0, 0, 8, "dir not in range"),
])
def test_each_range_error_is_a_fresh_exception(q, player, row, col, direction, message):
    # The message's str may be kept between raises; the exception never is.
    raised = []
    for _ in range(3):
        with pytest.raises(ValueError) as caught:
            q.step(player, row, col, direction, False)
        raised.append(caught.value)
    assert [e.args for e in raised] == [(message,)] * 3
    assert len({id(e) for e in raised}) == 3
    assert all(e.__traceback__ is not None and e.__context__ is None for e in raised)


def test_conversion_stops_at_the_first_failure(q):
    later = Index(0)
    with pytest.raises(TypeError):
        q.step(1, 0.5, later, later, True)
    assert later.calls == 0


def test_range_errors_are_checked_after_every_conversion(q):
    dirs = Index(9)
    with pytest.raises(ValueError) as caught:
        q.step(0, Index(0), Index(0), dirs, True)
    assert str(caught.value) == "player not in range"
    assert dirs.calls == 1


PATHS = {
    "positional": (lambda q, a: q.step(1, a, 0, 0, True), Index(0)),
    "keywords": (lambda q, a: q.step(player=1, row=a, col=0, dir=0, grow=True), Index(0)),
    "help": (lambda q, a: q.help(), None),
    "binding error": (lambda q, a: q.step(1, a, 0, 0, True, size=a), Index(0)),
    "missing": (lambda q, a: q.step(1, a), Index(0)),
    "conversion error": (lambda q, a: q.step(1, 0, 0, 0, a), Index(0)),
    "overflow": (lambda q, a: q.step(1, a, 0, 0, True), Index(1000)),
    "range error": (lambda q, a: q.step(1, a, 0, 0, True), Index(8)),
    "index raises": (lambda q, a: q.step(1, a, 0, 0, True), Index(0, lambda: {}["missing"])),
}


@pytest.mark.parametrize("path, argument", PATHS.values(), ids=PATHS.keys())
def test_no_reference_leaks(q, path, argument, capfd):
    def run():
        try:
            path(q, argument)
        except (TypeError, ValueError, OverflowError, KeyError):
            pass

    for _ in range(100):
        run()
    counts = (sys.getrefcount(q), sys.getrefcount(Quorvels), sys.getrefcount(argument))
    blocks = sys.getallocatedblocks()
    for _ in range(2000):
        run()
    assert (sys.getrefcount(q), sys.getrefcount(Quorvels), sys.getrefcount(argument)) == counts
    assert sys.getallocatedblocks() - blocks < 20
    capfd.readouterr()
