"""Binding and conversion of the arguments of Quorvels.step.

The case tables are module-level so that the same calls can be made through
`Quorvels().step`; here they go through the test extension's `bind_step`,
which binds and converts exactly as `step` does and returns the converted
values (player, row, col, dir, grow).
"""

from __future__ import annotations

import sys

import pytest

from argument_objects import (
    CausedTypeError,
    Index,
    RaisingIndex,
    ReraisingIndex,
    ShownAs,
    SubTypeError,
    numpy_like,
)

STEP = "Quorvels.step()"
OUT_OF_RANGE = "out of range integral type conversion attempted"
TOO_LARGE_FOR_C_LONG = "Python int too large to convert to C long"


class Holder:
    class Truthy:
        """Has every truth hook; none of them may be used."""

        def __bool__(self):
            return True

        def __len__(self):
            return 1

        def __repr__(self):
            return "Holder.Truthy()"


def _always(value):
    return lambda self: value


def _raising(exception_class, message):
    def __bool__(self):
        raise exception_class(message)

    return __bool__


NumpyLikeTrue = numpy_like(__bool__=_always(True))
NumpyLikeFalse = numpy_like("bool", __bool__=_always(False))
NumpyLikeNoBool = numpy_like(__len__=_always(1))
NumpyLikeTypeError = numpy_like(__bool__=_raising(TypeError, "bad"))
NumpyLikeValueError = numpy_like(__bool__=_raising(ValueError, "bad"))
NumpyLikeReturnsInt = numpy_like(__bool__=_always(1))
NotNumpyName = numpy_like("boolean", __bool__=_always(True))
NotNumpyModule = numpy_like(module="numpy.core", __bool__=_always(True))
NumpyModuleAsBytes = numpy_like(module=b"numpy", __bool__=_always(True))


class _RaisingModuleMeta(type):
    @property
    def __module__(cls):
        raise RuntimeError("no module")


NumpyModuleRaises = _RaisingModuleMeta("bool_", (), {"__bool__": _always(True)})

class IntWithIndex(int):
    """An int subclass whose __index__ disagrees with its value; the value counts."""

    def __index__(self):
        return 7

    def __repr__(self):
        return f"IntWithIndex({int(self)})"


# A keyword name that the interpreter has not interned: matched by its bytes.
RUNTIME_GROW = "".join(["gr", "ow"])


# (args, kwargs, converted values)
BINDING_SUCCESS_CASES = [
    ((1, 0, 0, 0, True), {}, (1, 0, 0, 0, True)),
    ((), dict(player=1, row=0, col=0, dir=0, grow=True), (1, 0, 0, 0, True)),
    ((1, 0), dict(grow=True, col=0, dir=0), (1, 0, 0, 0, True)),
    ((), dict(grow=False, dir=7, col=6, row=5, player=2), (2, 5, 6, 7, False)),
    ((1, 2, 3), dict(dir=4, grow=False), (1, 2, 3, 4, False)),
    ((1, 2), dict(col=3, grow=False, dir=4), (1, 2, 3, 4, False)),
    ((1, 0, 0, 0), {RUNTIME_GROW: True}, (1, 0, 0, 0, True)),
    ((1, 0, 0, 0), {ShownAs("grow"): False}, (1, 0, 0, 0, False)),
    ((), dict(player=Index(1), row=Index(2), col=Index(3), dir=Index(4), grow=NumpyLikeTrue()), (1, 2, 3, 4, True)),
]

# (args, kwargs, exception class, message)
BINDING_CASES = [
    ((1, 2, 3, 4), {}, TypeError, f"{STEP} missing 1 required positional argument: 'grow'"),
    ((1, 2, 3), {}, TypeError, f"{STEP} missing 2 required positional arguments: 'dir' and 'grow'"),
    ((1,), dict(grow=True), TypeError, f"{STEP} missing 3 required positional arguments: 'row', 'col', and 'dir'"),
    ((), {}, TypeError,
     f"{STEP} missing 5 required positional arguments: 'player', 'row', 'col', 'dir', and 'grow'"),
    ((), dict(row=0, col=0, dir=0, grow=True), TypeError,
     f"{STEP} missing 1 required positional argument: 'player'"),
    ((1, 0, 0), dict(grow=True), TypeError, f"{STEP} missing 1 required positional argument: 'dir'"),
    ((1, 0, 0, 0, True, 5), {}, TypeError, f"{STEP} takes 5 positional arguments but 6 were given"),
    ((1, 0, 0, 0, True, 5, 6), {}, TypeError, f"{STEP} takes 5 positional arguments but 7 were given"),
    # Too many positionals are reported before any keyword is looked at.
    ((1, 0, 0, 0, True, 5), dict(size=8), TypeError, f"{STEP} takes 5 positional arguments but 6 were given"),
    ((1, 0, 0, 0, True, 5), dict(grow=False), TypeError, f"{STEP} takes 5 positional arguments but 6 were given"),
    ((1, 0, 0, 0, True), dict(grow=False), TypeError, f"{STEP} got multiple values for argument 'grow'"),
    ((1, 0), dict(player=1), TypeError, f"{STEP} got multiple values for argument 'player'"),
    # Five arguments in all, but not every keyword in its parameter's place.
    ((1,), dict(player=2, col=0, dir=0, grow=True), TypeError, f"{STEP} got multiple values for argument 'player'"),
    ((1, 0, 0), dict(dir=0, grow=True, size=8), TypeError, f"{STEP} got an unexpected keyword argument 'size'"),
    ((Index(1), Index(0)), dict(col=Index(0), player=Index(1)), TypeError,
     f"{STEP} got multiple values for argument 'player'"),
    ((Index(1),), dict(col=Index(0), bogus=Index(1)), TypeError, f"{STEP} got an unexpected keyword argument 'bogus'"),
    ((Index(1),), dict(col=Index(0), grow=NumpyLikeTrue()), TypeError,
     f"{STEP} missing 2 required positional arguments: 'row' and 'dir'"),
    ((1, 0, 0, 0, True), dict(size=8), TypeError, f"{STEP} got an unexpected keyword argument 'size'"),
    # Keywords come before the missing check, and names are case-sensitive.
    ((1, 0, 0, 0), dict(Grow=True), TypeError, f"{STEP} got an unexpected keyword argument 'Grow'"),
    ((1,), dict(Row=0), TypeError, f"{STEP} got an unexpected keyword argument 'Row'"),
    # Keywords in call order: the first failing one wins.
    ((1, 0, 0, 0, True), dict(size=8, grow=False), TypeError, f"{STEP} got an unexpected keyword argument 'size'"),
    ((1, 0, 0, 0, True), dict(grow=False, size=8), TypeError, f"{STEP} got multiple values for argument 'grow'"),
    ((1, 0, 0, 0), dict(grow=True, size=8, Grow=True), TypeError,
     f"{STEP} got an unexpected keyword argument 'size'"),
    # Exact matching: no prefixes, no normalisation.
    ((1, 0, 0, 0), dict(gro=True), TypeError, f"{STEP} got an unexpected keyword argument 'gro'"),
    ((1, 0, 0, 0), dict(growing=True), TypeError, f"{STEP} got an unexpected keyword argument 'growing'"),
    ((1, 0, 0, 0), {"grow ": True}, TypeError, f"{STEP} got an unexpected keyword argument 'grow '"),
    ((1, 0, 0, 0), {"\uff47row": True}, TypeError, f"{STEP} got an unexpected keyword argument '\uff47row'"),
    ((1, 0, 0, 0), {"gr\u00f3w": True}, TypeError, f"{STEP} got an unexpected keyword argument 'gr\u00f3w'"),
    # A name without a UTF-8 form is shown with each lone surrogate replaced.
    ((1, 0, 0, 0, True), {"\ud800": 1}, TypeError,
     f"{STEP} got an unexpected keyword argument '\ufffd\ufffd\ufffd'"),
    ((1, 0, 0, 0, True), {"a\udcffb": 1}, TypeError,
     f"{STEP} got an unexpected keyword argument 'a\ufffd\ufffd\ufffdb'"),
    ((1, 0, 0, 0, True), {ShownAs("size"): 1}, TypeError, f"{STEP} got an unexpected keyword argument 'shown'"),
]

# (args, kwargs, converted values)
CONVERSION_SUCCESS_CASES = [
    ((127, -128, 0, -1, False), {}, (127, -128, 0, -1, False)),
    ((True, False, 0, 0, False), {}, (1, 0, 0, 0, False)),
    # An int subclass is read as an int, without its __index__, as PyLong_AsLong does.
    ((IntWithIndex(2), 0, IntWithIndex(-3), 0, True), {}, (2, 0, -3, 0, True)),
    ((Index(2), 0, Index(-128), Index(127), True), {}, (2, 0, -128, 127, True)),
    ((1, 0, 0, 0, NumpyLikeTrue()), {}, (1, 0, 0, 0, True)),
    ((1, 0, 0, 0, NumpyLikeFalse()), {}, (1, 0, 0, 0, False)),
]

# (args, kwargs, exception class, message)
CONVERSION_CASES = [
    ((128, 0, 0, 0, True), {}, OverflowError, OUT_OF_RANGE),
    ((1, -129, 0, 0, True), {}, OverflowError, OUT_OF_RANGE),
    ((1, 0, 2**63 - 1, 0, True), {}, OverflowError, OUT_OF_RANGE),
    # Around the largest ints of one internal digit (30 bits).
    ((2**30 - 1, 0, 0, 0, True), {}, OverflowError, OUT_OF_RANGE),
    ((1, -(2**30), 0, 0, True), {}, OverflowError, OUT_OF_RANGE),
    ((1, 0, IntWithIndex(128), 0, True), {}, OverflowError, OUT_OF_RANGE),
    ((1, 0, 0, Index(200), True), {}, OverflowError, OUT_OF_RANGE),
    ((1, 2**70, 0, 0, True), {}, OverflowError, TOO_LARGE_FOR_C_LONG),
    ((1, 0, 0, -2**63 - 1, True), {}, OverflowError, TOO_LARGE_FOR_C_LONG),
    ((1.0, 0, 0, 0, True), {}, TypeError, "argument 'player': 'float' object cannot be interpreted as an integer"),
    (("1", "x", 0, 0, True), {}, TypeError, "argument 'player': 'str' object cannot be interpreted as an integer"),
    ((1, 0, None, 0, True), {}, TypeError, "argument 'col': 'NoneType' object cannot be interpreted as an integer"),
    ((1, 0, 0, Index("2"), True), {}, TypeError, "argument 'dir': __index__ returned non-int (type str)"),
    ((1, RaisingIndex(TypeError, "bad"), 0, 0, True), {}, TypeError, "argument 'row': bad"),
    ((1, RaisingIndex(TypeError), 0, 0, True), {}, TypeError, "argument 'row': "),
    ((1, RaisingIndex(ValueError, "bad"), 0, 0, True), {}, ValueError, "bad"),
    ((1, RaisingIndex(RuntimeError, "busy"), 0, 0, True), {}, RuntimeError, "busy"),
    ((1, 0, 0, 0, 1), {}, TypeError, "argument 'grow': 'int' object cannot be converted to 'PyBool'"),
    ((1, 0, 0, 0, 0), {}, TypeError, "argument 'grow': 'int' object cannot be converted to 'PyBool'"),
    ((1, 0, 0, 0, None), {}, TypeError, "argument 'grow': 'NoneType' object cannot be converted to 'PyBool'"),
    ((1, 0, 0, 0, "True"), {}, TypeError, "argument 'grow': 'str' object cannot be converted to 'PyBool'"),
    ((1, 0, 0, 0, Holder.Truthy()), {}, TypeError,
     "argument 'grow': 'Holder.Truthy' object cannot be converted to 'PyBool'"),
    ((1, 0, 0, 0, NumpyLikeNoBool()), {}, TypeError,
     "argument 'grow': object of type '<class 'numpy.bool_'>' does not define a '__bool__' conversion"),
    ((1, 0, 0, 0, NumpyLikeTypeError()), {}, TypeError, "argument 'grow': bad"),
    ((1, 0, 0, 0, NumpyLikeValueError()), {}, ValueError, "bad"),
    ((1, 0, 0, 0, NumpyLikeReturnsInt()), {}, TypeError, "argument 'grow': __bool__ should return bool, returned int"),
    ((1, 0, 0, 0, NotNumpyName()), {}, TypeError, "argument 'grow': 'boolean' object cannot be converted to 'PyBool'"),
    ((1, 0, 0, 0, NotNumpyModule()), {}, TypeError, "argument 'grow': 'bool_' object cannot be converted to 'PyBool'"),
    ((1, 0, 0, 0, NumpyModuleAsBytes()), {}, TypeError,
     "argument 'grow': 'bool_' object cannot be converted to 'PyBool'"),
    ((1, 0, 0, 0, NumpyModuleRaises()), {}, TypeError,
     "argument 'grow': 'bool_' object cannot be converted to 'PyBool'"),
    # Keyword arguments are converted in parameter order, not call order.
    ((), dict(grow=None, dir=0, col=0, row=1.5, player=1), TypeError,
     "argument 'row': 'float' object cannot be interpreted as an integer"),
]


def _object_id(o):
    # Fake numpy booleans get their variable's name: their default repr
    # shows an address, or fails when reading the type's __module__ fails.
    for name, value in globals().items():
        if isinstance(value, type) and name.startswith(("Numpy", "NotNumpy")) and type(o) is value:
            return name + "()"
    return repr(o)


def case_id(case):
    args, kwargs = case[0], case[1]
    parts = [_object_id(a) for a in args] + [f"{k!r}={_object_id(v)}" for k, v in kwargs.items()]
    return "(" + ", ".join(parts) + ")"


@pytest.fixture(params=[pytest.param("bind_step", marks=pytest.mark.testext), "Quorvels.step"])
def bind(request, capfd):
    """Binding and conversion alone (test extension), or the whole public method."""
    if request.param == "bind_step":
        return request.getfixturevalue("testext").bind_step
    from quorvels_gym import Quorvels

    return Quorvels().step


@pytest.mark.parametrize("case", BINDING_SUCCESS_CASES + CONVERSION_SUCCESS_CASES, ids=case_id)
def test_accepted(testext, case):
    args, kwargs, expected = case
    assert testext.bind_step(*args, **kwargs) == expected


@pytest.mark.parametrize("case", BINDING_SUCCESS_CASES + CONVERSION_SUCCESS_CASES, ids=case_id)
def test_accepted_by_the_public_method(case, capfd):
    from quorvels_gym import Quorvels

    args, kwargs, (player, row, col, direction, grow) = case
    q = Quorvels()
    in_range = player in (1, 2) and all(0 <= v <= 7 for v in (row, col, direction))
    if in_range:
        assert q.step(*args, **kwargs) is None
        assert capfd.readouterr().out.count("代码执行时间: ") == 1
    else:
        with pytest.raises(ValueError):
            q.step(*args, **kwargs)
        assert capfd.readouterr().out == ""


def test_runtime_keyword_name_is_not_interned():
    # Otherwise the success case for it would not reach the byte comparison.
    assert RUNTIME_GROW is not sys.intern("grow")


@pytest.mark.parametrize("case", BINDING_CASES + CONVERSION_CASES, ids=case_id)
def test_rejected(bind, case):
    args, kwargs, exception_class, message = case
    with pytest.raises(BaseException) as info:
        bind(*args, **kwargs)
    assert type(info.value) is exception_class
    assert str(info.value) == message


def test_relabelled_error_has_no_context_from_dropped_failures(bind):
    # Reading __module__ of the type fails; that failure must not leak.
    with pytest.raises(TypeError) as info:
        bind(1, 0, 0, 0, NumpyModuleRaises())
    assert info.value.__context__ is None
    assert info.value.__cause__ is None
    assert info.value.__suppress_context__ is True


ROOT_CAUSE = KeyError("root")



@pytest.mark.parametrize("cause", [None, ROOT_CAUSE], ids=["no cause", "explicit cause"])
def test_relabelled_type_error_keeps_cause(bind, cause):
    with pytest.raises(TypeError) as info:
        bind(1, CausedTypeError(cause), 0, 0, True)
    assert str(info.value) == "argument 'row': bad"
    assert info.value.__cause__ is cause
    assert info.value.__suppress_context__ is True


@pytest.mark.parametrize("exception", [SubTypeError("sub"), ValueError("bad"), OverflowError("far")],
                         ids=lambda e: type(e).__name__)
def test_other_failures_pass_as_the_same_object(bind, exception):
    with pytest.raises(type(exception)) as info:
        bind(1, 0, ReraisingIndex(exception), 0, True)
    assert info.value is exception
    assert str(info.value) == str(exception)


def test_numpy_bool_failure_passes_as_the_same_object(bind):
    exception = SubTypeError("from nb_bool")

    def __bool__(self):
        raise exception

    with pytest.raises(SubTypeError) as info:
        bind(1, 0, 0, 0, numpy_like(__bool__=__bool__)())
    assert info.value is exception


class Recorder:
    """Records each conversion; the one named `failing` raises TypeError."""

    def __init__(self, log, name, failing):
        self.log, self.name, self.failing = log, name, failing

    def _convert(self, value):
        self.log.append(self.name)
        if self.name == self.failing:
            raise TypeError("stop")
        return value

    def __index__(self):
        return self._convert(0)


def recording_arguments(failing):
    log = []
    names = ["player", "row", "col", "dir"]
    integers = [Recorder(log, name, failing) for name in names]
    grow_recorder = Recorder(log, "grow", failing)
    grow = numpy_like(__bool__=lambda self: grow_recorder._convert(True))()
    return log, integers + [grow]


@pytest.mark.parametrize("failing", ["player", "row", "col", "dir", "grow"])
def test_conversion_stops_at_the_first_failure(bind, failing):
    log, args = recording_arguments(failing)
    with pytest.raises(TypeError) as info:
        bind(*args)
    assert str(info.value) == f"argument '{failing}': stop"
    order = ["player", "row", "col", "dir", "grow"]
    assert log == order[: order.index(failing) + 1]


def test_no_conversion_runs_when_binding_fails(bind):
    log, args = recording_arguments(failing=None)
    with pytest.raises(TypeError):
        bind(*args, size=1)
    assert log == []


def test_truth_hooks_of_other_objects_are_never_called(bind):
    calls = []

    class Spy:
        def __bool__(self):
            calls.append("__bool__")
            return True

        def __len__(self):
            calls.append("__len__")
            return 1

    with pytest.raises(TypeError):
        bind(1, 0, 0, 0, Spy())
    assert calls == []


def test_numpy_bool_scalars(testext):
    bind = testext.bind_step
    numpy = pytest.importorskip("numpy")
    assert type(numpy.True_).__module__ == "numpy"
    assert bind(1, 0, 0, 0, numpy.True_) == (1, 0, 0, 0, True)
    assert bind(1, 0, 0, 0, numpy.False_) == (1, 0, 0, 0, False)
    assert bind(1, 0, 0, 0, numpy.bool_(1)) == (1, 0, 0, 0, True)
    assert bind(numpy.int64(2), numpy.int8(-3), numpy.uint8(4), 0, True) == (2, -3, 4, 0, True)


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda np: np.array(True), "argument 'grow': 'ndarray' object cannot be converted to 'PyBool'"),
        (lambda np: np.int8(1), "argument 'grow': 'int8' object cannot be converted to 'PyBool'"),
    ],
    ids=["0-d array", "int8"],
)
def test_other_numpy_values_are_not_booleans(bind, make, message):
    numpy = pytest.importorskip("numpy")
    with pytest.raises(TypeError) as info:
        bind(1, 0, 0, 0, make(numpy))
    assert str(info.value) == message


def resumed_panic_output(result):
    """Standard error after the marker: the resumed panic, checked up to its traceback.

    The one panic report was written before the marker; resuming writes none.
    """
    before, marker, after = result.stderr.partition(b"--- resumed below ---\n")
    assert marker, result
    assert before.count(b"thread '<unnamed>' panicked") == 1, result
    assert b"panicked" not in after, result
    assert after.startswith(
        b"A PanicError was fetched from Python code; resuming the panic.\n"
        b"Python stack trace below:\n"
        b"Traceback (most recent call last):\n"
    ), result
    assert b"in __index__\n" in after, result
    return after


@pytest.mark.testext
def test_panic_error_from_index_resumes_the_panic(child):
    result = child(
        """
        import sys
        import _quorvels_testing as t
        from argument_objects import ReraisingIndex

        try:
            t.panic("msg")
        except BaseException as e:
            saved = e

        sys.stderr.write("--- resumed below ---\\n")
        sys.stderr.flush()
        try:
            t.bind_step(1, ReraisingIndex(saved), 0, 0, True)
        except BaseException as e:
            print(type(e) is type(saved), e is saved, e.args)
        """
    )
    assert result.returncode == 0, result
    assert result.stdout == b"True False ('msg',)\n", result
    after = resumed_panic_output(result)
    assert after.endswith(b"gym_runtime.PanicError: msg\n"), result


def test_panic_error_from_index_resumes_the_panic_in_step(child):
    result = child(
        """
        import os, signal, sys
        from quorvels_gym import Quorvels
        from argument_objects import ReraisingIndex

        signal.signal(signal.SIGPIPE, signal.SIG_IGN)
        q = Quorvels()
        read_end, write_end = os.pipe()
        os.close(read_end)
        stdout = os.dup(1)
        os.dup2(write_end, 1)
        try:
            q.step(1, 0, 0, 0, True)
        except BaseException as e:
            saved = e
        os.dup2(stdout, 1)

        sys.stderr.write("--- resumed below ---\\n")
        sys.stderr.flush()
        try:
            q.step(1, ReraisingIndex(saved), 0, 0, True)
        except BaseException as e:
            os.write(2, repr((type(e) is type(saved), e is saved, e.args)).encode())
        q.help()
        """
    )
    assert result.returncode == 0, result
    after = resumed_panic_output(result)
    assert after.endswith(
        b"gym_runtime.PanicError: failed printing to stdout: Broken pipe (os error 32)\n"
        b"(True, False, ('failed printing to stdout: Broken pipe (os error 32)',))"
    ), result
    # The line that failed went out ahead of the help text once stdout worked again.
    assert result.stdout.startswith("代码执行时间: ".encode()), result
    assert result.stdout.endswith("成长荷叶。\n\n".encode()), result


# Shapes that step lacks, bound with the test extension's sample signatures:
# Sample.call(a, /, b, c=<optional>, *, opt=<optional>, k, k2) and Sample.empty().
# (signature, args, kwargs, bound {parameter: argument} or (exception class, message))
SAMPLE = "Sample.call()"
SIGNATURE_CASES = [
    ("sample", (1, 2), dict(k=3, k2=4), {"a": 1, "b": 2, "k": 3, "k2": 4}),
    ("sample", (1,), dict(k2=4, c=3, opt=5, b=2, k=6), {"a": 1, "b": 2, "c": 3, "opt": 5, "k": 6, "k2": 4}),
    ("sample", (), dict(a=1, b=2, k=3, k2=4), (TypeError, f"{SAMPLE} got an unexpected keyword argument 'a'")),
    ("sample", (1, 2, 3, 4), dict(k=3, k2=4), (TypeError, f"{SAMPLE} takes 3 positional arguments but 4 were given")),
    ("sample", (1,), dict(k=3, k2=4), (TypeError, f"{SAMPLE} missing 1 required positional argument: 'b'")),
    ("sample", (1,), {}, (TypeError, f"{SAMPLE} missing 1 required positional argument: 'b'")),
    ("sample", (1, 2), {}, (TypeError, f"{SAMPLE} missing 2 required keyword arguments: 'k' and 'k2'")),
    ("sample", (1, 2, 3), dict(k2=4), (TypeError, f"{SAMPLE} missing 1 required keyword argument: 'k'")),
    ("sample", (1, 2), dict(k=3, k2=4, b=5), (TypeError, f"{SAMPLE} got multiple values for argument 'b'")),
    ("empty", (), {}, {}),
    ("empty", (1,), {}, (TypeError, "Sample.empty() takes 0 positional arguments but 1 was given")),
    ("empty", (), dict(x=1), (TypeError, "Sample.empty() got an unexpected keyword argument 'x'")),
]


@pytest.mark.parametrize("case", SIGNATURE_CASES, ids=lambda case: case[0] + case_id(case[1:]))
def test_signature_shapes(testext, case):
    which, args, kwargs, expected = case
    if isinstance(expected, dict):
        assert testext.bind_signature(which, *args, **kwargs) == expected
        return
    exception_class, message = expected
    with pytest.raises(BaseException) as info:
        testext.bind_signature(which, *args, **kwargs)
    assert type(info.value) is exception_class
    assert str(info.value) == message


def _argument_objects(case):
    args, kwargs = case[0], case[1]
    return list(args) + list(kwargs) + list(kwargs.values())


def _call_quietly(bind, args, kwargs):
    try:
        bind(*args, **kwargs)
    except BaseException:
        pass


@pytest.mark.parametrize(
    "case",
    BINDING_SUCCESS_CASES + CONVERSION_SUCCESS_CASES + BINDING_CASES + CONVERSION_CASES,
    ids=case_id,
)
def test_reference_counts_are_kept(bind, case):
    args, kwargs = case[0], case[1]
    objects = _argument_objects(case)
    _call_quietly(bind, args, kwargs)  # fills the once-filled slots
    before = [sys.getrefcount(o) for o in objects]
    for _ in range(200):
        _call_quietly(bind, args, kwargs)
    assert [sys.getrefcount(o) for o in objects] == before


def test_reference_counts_of_passed_on_exceptions_are_kept(bind):
    cause = KeyError("root")
    exception = SubTypeError("sub")
    caused, reraising = CausedTypeError(cause), ReraisingIndex(exception)
    _call_quietly(bind, (1, caused, 0, 0, True), {})
    _call_quietly(bind, (1, reraising, 0, 0, True), {})
    exception.__traceback__ = None
    watched = [cause, exception, caused, reraising]
    before = [sys.getrefcount(o) for o in watched]
    for _ in range(200):
        _call_quietly(bind, (1, caused, 0, 0, True), {})
        _call_quietly(bind, (1, reraising, 0, 0, True), {})
        exception.__traceback__ = None
    assert [sys.getrefcount(o) for o in watched] == before
