"""Argument objects that several test modules pass to step and the message helpers.

Each name has one meaning across the suite. The module imports nothing, so
that a child process can be given its source (inspect.getsource) as well.
"""


class Index:
    """An argument whose __index__ runs `callback` (if any), then returns `value`; `calls` counts the calls."""

    def __init__(self, value, callback=None):
        self.value = value
        self.callback = callback
        self.calls = 0

    def __index__(self):
        self.calls += 1
        if self.callback is not None:
            self.callback()
        return self.value

    def __repr__(self):
        return f"Index({self.value!r})"


class RaisingIndex:
    """An argument whose __index__ raises a new exception_class(*args) on every call."""

    def __init__(self, exception_class, *args):
        self.exception_class = exception_class
        self.args = args

    def __index__(self):
        raise self.exception_class(*self.args)

    def __repr__(self):
        return f"RaisingIndex({self.exception_class.__name__}, *{self.args!r})"


class ReraisingIndex:
    """An argument whose __index__ raises the one exception object given, on every call.

    Each raise extends that object's traceback; tests that repeat calls clear it.
    """

    def __init__(self, exception):
        self.exception = exception

    def __index__(self):
        raise self.exception

    def __repr__(self):
        return f"ReraisingIndex({self.exception!r})"


class CausedTypeError:
    """An argument whose __index__ raises TypeError("bad") with `cause` as its explicit cause."""

    def __init__(self, cause):
        self.cause = cause

    def __index__(self):
        raise TypeError("bad") from self.cause

    def __repr__(self):
        return f"CausedTypeError({self.cause!r})"


class SubTypeError(TypeError):
    """A subclass of TypeError, which conversions pass on without relabelling."""


class ShownAs(str):
    """A keyword name whose str() is "shown", not its characters."""

    def __str__(self):
        return "shown"


class Unprintable:
    """An object whose str() raises."""

    def __str__(self):
        raise RuntimeError("no str")


def numpy_like(name="bool_", module="numpy", **namespace):
    """A class that passes for numpy's boolean scalar type by its module and name."""

    def __repr__(self):
        return f"<numpy-like {type(self).__name__} of {module!r}>"

    return type(name, (), {"__module__": module, "__repr__": __repr__, **namespace})
