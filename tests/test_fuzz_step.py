"""Property tests of Quorvels.step over call shapes and hostile arguments.

Every call must return None or raise exactly the exception that an
independent model of binding, conversion and the range checks predicts, and
the instance must take a valid call afterwards. QUORVELS_FUZZ_EXAMPLES sets
the number of examples (default 150; make test keeps it small).
"""

from __future__ import annotations

import os
import sys

from hypothesis import HealthCheck, event, given, settings
from hypothesis import strategies as st

from quorvels_gym import Quorvels

from argument_objects import Index, ReraisingIndex, ShownAs, SubTypeError, Unprintable, numpy_like

EXAMPLES = int(os.environ.get("QUORVELS_FUZZ_EXAMPLES", "150"))
fuzz_settings = settings(
    max_examples=EXAMPLES, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture]
)

NAMES = ("player", "row", "col", "dir", "grow")
STEP = "Quorvels.step()"
ELAPSED = "代码执行时间: "
HELP_START = "欢迎使用 quorvels 游戏的强化学习 gym！"

# The instance under test and another one that callbacks may use.
Q = Quorvels()
OTHER = Quorvels()


# What a callback does from inside __index__, and what the model expects of it:
# ("fails", exception class, message) or ("returns", stdout it adds).
CALLBACKS = {
    "help on the same instance": (lambda: Q.help(), ("fails", RuntimeError, "Already mutably borrowed")),
    "step on the same instance": (lambda: Q.step(1, 0, 0, 0, True), ("fails", RuntimeError, "Already borrowed")),
    "help on another instance": (lambda: OTHER.help(), ("returns", "help")),
    "step on another instance": (lambda: OTHER.step(2, 7, 7, 7, False), ("returns", "line")),
    "invalid step on another instance": (lambda: OTHER.step(3, 0, 0, 0, True), ("fails", ValueError, "player not in range")),
}


class CallbackIndex:
    """__index__ runs a callback, then returns `value` (if the callback did not raise)."""

    def __init__(self, kind, value, swallow):
        self.kind, self.value, self.swallow = kind, value, swallow

    def __index__(self):
        try:
            CALLBACKS[self.kind][0]()
        except (RuntimeError, ValueError):
            if not self.swallow:
                raise
        return self.value

    def __repr__(self):
        return f"CallbackIndex({self.kind!r}, {self.value!r}, swallow={self.swallow})"


def _bool_raising(exception):
    def __bool__(self):
        raise exception

    return __bool__


NUMPY_TRUE = numpy_like("bool_", __bool__=lambda self: True)()
NUMPY_FALSE = numpy_like("bool", __bool__=lambda self: False)()
NUMPY_NO_BOOL = numpy_like("bool_", __len__=lambda self: 1)()
NUMPY_BOOL_INT = numpy_like("bool_", __bool__=lambda self: 1)()


class UnprintableName(str):
    def __str__(self):
        raise RuntimeError("no str")


# ---------------------------------------------------------------- the model

class Expect:
    """The predicted result: None, or an exception (class, message, identity)."""

    def __init__(self):
        self.failure = None  # (class, message or None, the very object or None)
        self.helps = 0  # help texts written by callbacks
        self.lines = 0  # elapsed-time lines
        self.unraisable = 0  # objects whose str() failed inside a message

    def fail(self, exception_class, message, identity=None):
        self.failure = (exception_class, message, identity)
        return self

    def failed(self, exception_class, message):
        """Records the failure of a conversion, which then has no value."""
        self.fail(exception_class, message)


def text_of(value, expect):
    """object_text(): str() as UTF-8, lone surrogates replaced, or the unprintable form."""
    try:
        text = str(value)
    except Exception:
        expect.unraisable += 1
        return f"<unprintable {type(value).__name__} object>"
    return text.encode("utf-8", "surrogatepass").decode("utf-8", "replace")


def relabel(name, exception, expect):
    """argument_error(): exactly TypeError gets the prefix, anything else passes as itself."""
    if type(exception) is TypeError:
        expect.fail(TypeError, f"argument '{name}': {text_of(exception, expect)}")
    else:
        expect.fail(type(exception), None, exception)


def model_int8(name, value, expect):
    """The converted value, or None after recording the failure in `expect`."""
    if isinstance(value, CallbackIndex):
        action, *detail = CALLBACKS[value.kind][1]
        if action == "fails" and not value.swallow:
            exception_class, message = detail  # neither is TypeError: passed on unchanged
            return expect.failed(exception_class, message)
        if action == "returns":
            expect.helps += detail[0] == "help"
            expect.lines += detail[0] == "line"
        value = value.value
    elif isinstance(value, ReraisingIndex):
        return relabel(name, value.exception, expect)
    elif isinstance(value, Index):
        if not isinstance(value.value, int):
            message = f"__index__ returned non-int (type {type(value.value).__name__})"
            return expect.failed(TypeError, f"argument '{name}': {message}")
        value = value.value
    elif not isinstance(value, int):
        message = f"'{type(value).__name__}' object cannot be interpreted as an integer"
        return expect.failed(TypeError, f"argument '{name}': {message}")
    value = int(value)
    if not -(2**63) <= value < 2**63:
        return expect.failed(OverflowError, "Python int too large to convert to C long")
    if not -128 <= value <= 127:
        return expect.failed(OverflowError, "out of range integral type conversion attempted")
    return value


def model_bool(value, expect):
    if isinstance(value, bool):
        return value
    if value is NUMPY_TRUE or value is NUMPY_FALSE:
        return value is NUMPY_TRUE
    if value is NUMPY_NO_BOOL:
        return expect.failed(TypeError, "argument 'grow': object of type '<class 'numpy.bool_'>' "
                                      "does not define a '__bool__' conversion")
    if value is NUMPY_BOOL_INT:
        return expect.failed(TypeError, "argument 'grow': __bool__ should return bool, returned int")
    if type(value).__module__ == "numpy":  # a numpy-like boolean whose __bool__ raises
        return relabel("grow", value.exception, expect)
    message = f"'{type(value).__qualname__}' object cannot be converted to 'PyBool'"
    return expect.failed(TypeError, f"argument 'grow': {message}")


def name_list(names):
    quoted = [f"'{n}'" for n in names]
    if len(quoted) == 1:
        return quoted[0]
    separator = ", " if len(quoted) > 2 else " "
    return separator.join(quoted[:-1]) + ("," if len(quoted) > 2 else "") + " and " + quoted[-1]


def model_step(args, kwargs):
    expect = Expect()
    if len(args) > 5:
        verb = "was" if len(args) == 1 else "were"
        return expect.fail(TypeError, f"{STEP} takes 5 positional arguments but {len(args)} {verb} given")
    slots = list(args) + [None] * (5 - len(args))
    filled = [True] * len(args) + [False] * (5 - len(args))
    for name, value in kwargs.items():
        try:
            utf8 = name.encode("utf-8")
        except UnicodeEncodeError:
            utf8 = None
        index = NAMES.index(utf8.decode()) if utf8 is not None and utf8.decode() in NAMES else None
        if index is None:
            return expect.fail(TypeError, f"{STEP} got an unexpected keyword argument '{text_of(name, expect)}'")
        if filled[index]:
            return expect.fail(TypeError, f"{STEP} got multiple values for argument '{NAMES[index]}'")
        slots[index], filled[index] = value, True
    missing = [NAMES[i] for i in range(len(args), 5) if not filled[i]]
    if missing:
        plural = "argument" if len(missing) == 1 else "arguments"
        return expect.fail(TypeError, f"{STEP} missing {len(missing)} required positional {plural}: {name_list(missing)}")

    values = []
    for name, value in zip(NAMES[:4], slots[:4]):
        converted = model_int8(name, value, expect)
        if expect.failure:
            return expect
        values.append(converted)
    model_bool(slots[4], expect)
    if expect.failure:
        return expect
    player, row, col, direction = values
    for label, ok in (("player", player in (1, 2)), ("row", 0 <= row <= 7), ("col", 0 <= col <= 7),
                      ("dir", 0 <= direction <= 7)):
        if not ok:
            return expect.fail(ValueError, f"{label} not in range")
    expect.lines += 1
    return expect


# ----------------------------------------------------------- the strategies

EDGE_INTS = [0, 1, 2, 3, 7, 8, -1, 127, 128, -128, -129, 255, 256, 2**31, -(2**31) - 1,
             2**63 - 1, 2**63, -(2**63), -(2**63) - 1, 2**64, 10**30, -(10**30)]
plain_ints = st.sampled_from(EDGE_INTS) | st.integers(-300, 300) | st.integers()
exceptions = st.sampled_from([
    TypeError("bad"), TypeError(), TypeError(Unprintable()), SubTypeError("sub"), ValueError("bad"),
    OverflowError("far"), KeyError("k"), RuntimeError("busy"), ZeroDivisionError("zero"),
])
callback_objects = st.builds(CallbackIndex, st.sampled_from(sorted(CALLBACKS)), st.integers(-2, 9), st.booleans())
index_objects = st.one_of(
    plain_ints.map(Index),
    st.sampled_from(["2", 1.5, None]).map(Index),
    exceptions.map(ReraisingIndex),
    callback_objects,
)
numpy_likes = st.sampled_from([NUMPY_TRUE, NUMPY_FALSE, NUMPY_NO_BOOL, NUMPY_BOOL_INT]) | exceptions.map(
    lambda e: numpy_like(exception=e, __bool__=_bool_raising(e))()
)
arguments = st.one_of(
    plain_ints,
    st.booleans(),
    st.floats(),
    st.text(max_size=3),
    st.none(),
    st.just(Unprintable()),
    index_objects,
    numpy_likes,
)
# Arguments that are in range most of the time, so that calls get past conversion.
likely_valid = st.one_of(st.integers(0, 8), st.booleans(), st.integers(0, 3).map(Index))
argument = likely_valid | arguments


@st.composite
def mostly(draw, usual, other):
    """Three times in four from `usual`, else from `other`."""
    return draw(other if draw(st.integers(0, 3)) == 3 else usual)


# For calls that bind: each argument is mostly one that converts and is in range.
hostile_int = st.one_of(arguments, index_objects, callback_objects, st.integers(-1, 8))
player_argument = mostly(st.sampled_from([1, 2, True]) | st.sampled_from([1, 2]).map(Index), hostile_int)
cell_argument = mostly(st.integers(0, 7) | st.integers(0, 7).map(Index), hostile_int)
grow_argument = mostly(st.booleans() | st.sampled_from([NUMPY_TRUE, NUMPY_FALSE]), arguments)

keyword_names = st.one_of(
    st.sampled_from(NAMES),
    st.sampled_from(["Grow", "size", "gro", "growing", "grow ", "\uff47row", "", "\ud800", "a\udcffb", "row\x00"]),
    st.sampled_from(NAMES + ("size", "\udfff")).map(ShownAs),
    st.sampled_from(NAMES + ("size", "x\ud800")).map(UnprintableName),
    st.text(max_size=4),
)


@st.composite
def call_shapes(draw):
    """Any shape: 0 to 7 positional arguments and keywords of any name, in any order."""
    positional = draw(st.lists(argument, max_size=7))
    # The keyword names of one call are distinct strings: a dict holds them.
    names = draw(st.lists(keyword_names, max_size=6, unique_by=str.__str__))
    return positional, {name: draw(argument) for name in names}


@st.composite
def binding_calls(draw):
    """Five arguments, the first k by position and the rest by keyword in any order."""
    values = [draw(player_argument)] + [draw(cell_argument) for _ in range(3)] + [draw(grow_argument)]
    k = draw(st.integers(0, 5))
    keywords = draw(st.permutations(range(k, 5)))
    return values[:k], {NAMES[i]: values[i] for i in keywords}


# ------------------------------------------------------------------ the test

def run_step(args, kwargs):
    try:
        return Q.step(*args, **kwargs), None
    except BaseException as error:  # noqa: BLE001 - PanicError is a BaseException
        return None, error


def check_against_the_model(capfd, args, kwargs):
    expect = model_step(args, kwargs)
    event("success" if expect.failure is None else f"{expect.failure[0].__name__}: {expect.failure[1]}"[:60])
    unraisable = []
    previous_hook, sys.unraisablehook = sys.unraisablehook, unraisable.append
    try:
        result, error = run_step(args, kwargs)
    finally:
        sys.unraisablehook = previous_hook
    out = capfd.readouterr().out

    if expect.failure is None:
        assert error is None, f"expected success, got {error!r}"
        assert result is None
    else:
        exception_class, message, identity = expect.failure
        assert type(error) is exception_class, f"expected {exception_class.__name__}({message!r}), got {error!r}"
        if identity is not None:
            assert error is identity
        else:
            assert str(error) == message
    assert len(unraisable) == expect.unraisable, unraisable
    assert out.count(ELAPSED) == expect.lines, out
    assert out.count(HELP_START) == expect.helps, out

    # The instance was given back, whatever happened.
    assert Q.step(1, 0, 0, 0, True) is None
    assert Q.help() is None
    capfd.readouterr()


@fuzz_settings
@given(call_shapes())
def test_any_call_shape(capfd, shape):
    check_against_the_model(capfd, *shape)


@fuzz_settings
@given(binding_calls())
def test_any_arguments(capfd, call):
    check_against_the_model(capfd, *call)


@fuzz_settings
@given(st.lists(st.tuples(st.integers(-130, 130), st.integers(-2, 9), st.integers(-2, 9), st.integers(-2, 9),
                          st.booleans()), min_size=1, max_size=20))
def test_sequences_of_steps_check_ranges_in_order(capfd, calls):
    q = Quorvels()
    applied = 0
    for call in calls:
        expect = model_step(call, {})
        result, error = None, None
        try:
            result = q.step(*call)
        except (ValueError, OverflowError) as caught:
            error = caught
        if expect.failure is None:
            assert error is None and result is None
            applied += 1
        else:
            assert (type(error), str(error)) == expect.failure[:2]
    assert capfd.readouterr().out.count(ELAPSED) == applied
