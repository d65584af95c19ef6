"""Argument objects that several test modules pass to step and the message helpers."""


class Index:
    """An argument whose __index__ returns `value`."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value

    def __repr__(self):
        return f"Index({self.value!r})"


class Unprintable:
    """An object whose str() raises."""

    def __str__(self):
        raise RuntimeError("no str")
