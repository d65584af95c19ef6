"""What help(), pydoc and inspect make of the class and its text signatures."""

import inspect
import io
import pydoc

import pytest

import quorvels_gym
from quorvels_gym import Quorvels

METHOD_LINES = [
    "Methods defined here:",
    "",
    "help(self, /)",
    "",
    "step(self, /, player, row, col, dir, grow)",
    "",
]


def contains_block(text: str, block: list[str]) -> bool:
    """Whether `block` occurs in `text` as consecutive whole lines."""
    lines = text.splitlines()
    return any(lines[i : i + len(block)] == block for i in range(len(lines) - len(block) + 1))


@pytest.mark.parametrize(
    ("target", "expected"),
    [
        (Quorvels, "()"),
        (Quorvels.help, "(self, /)"),
        (Quorvels.step, "(self, /, player, row, col, dir, grow)"),
        (Quorvels().help, "()"),
        (Quorvels().step, "(player, row, col, dir, grow)"),
    ],
    ids=["class", "help", "step", "bound-help", "bound-step"],
)
def test_inspect_signature(target, expected):
    assert str(inspect.signature(target)) == expected


def test_help_on_the_class():
    out = io.StringIO()
    pydoc.Helper(output=out)(Quorvels)
    text = out.getvalue()
    block = ["Help on class Quorvels in module builtins:", "", "class Quorvels(object)"]
    block += [" |  " + line if line else " |" for line in METHOD_LINES]
    assert contains_block(text, block), text


def test_pydoc_on_the_module(child):
    result = child(
        """
        import runpy, sys
        sys.argv = ["pydoc", "quorvels_gym"]
        runpy.run_module("pydoc", run_name="__main__", alter_sys=True)
        """
    )
    assert result.returncode == 0, result
    text = result.stdout.decode()
    classes = [
        "CLASSES",
        "    builtins.object",
        "        builtins.Quorvels",
        "",
        "    class Quorvels(object)",
    ]
    classes += ["     |  " + line if line else "     |" for line in METHOD_LINES]
    assert contains_block(text, ["NAME", f"    quorvels_gym - {quorvels_gym.__doc__}"]), result
    assert contains_block(text, classes), result
    assert contains_block(text, ["DATA", "    __all__ = ['Quorvels']"]), result
