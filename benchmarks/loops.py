"""The measured statements and their references, compiled into loops of one shape.

Every body runs inside the same loop, `for _ in repeat(None, n):`, with every
name it uses bound as a local (a default argument), so that a call and its
reference differ only in the statement itself. The children that time, count
instructions or count allocations all build their loops here.
"""

from __future__ import annotations

import collections
import itertools
import math
import os

from quorvels_gym import Quorvels

# The help text has nine pieces; the reference writes the same nine.
HELP_PIECES = 9

BODIES = {
    "empty": "pass",
    "step": "q.step(1, 0, 0, 0, True)",
    "step_move": "q.step(1, 0, 0, 0, False)",
    "write": "os.write(1, line)",
    "step_keywords": "q.step(player=1, row=0, col=0, dir=0, grow=True)",
    "step_mixed": "q.step(1, 0, grow=True, col=0, dir=0)",
    "step_rejected": "try:\n    q.step(0, 0, 0, 0, False)\nexcept ValueError:\n    pass",
    "sqrt_rejected": "try:\n    math.sqrt(-1.0)\nexcept ValueError:\n    pass",
    "help": "q.help()",
    "write_help_pieces": "\n".join(f"os.write(1, piece{i})" for i in range(HELP_PIECES)),
    "construct": "Quorvels()",
    "object": "object()",
}


def _captured_stdout(action) -> bytes:
    """What `action` writes to file descriptor 1, read back through a pipe."""
    read_end, write_end = os.pipe()
    saved = os.dup(1)
    try:
        os.dup2(write_end, 1)
        action()
    finally:
        os.dup2(saved, 1)
        os.close(saved)
        os.close(write_end)
    with os.fdopen(read_end, "rb") as pipe:
        return pipe.read()


def context() -> dict:
    """The locals of every loop: an instance, a real elapsed-time line, the help pieces."""
    q = Quorvels()
    # A line of the length that a step writes here: the most common of a few.
    # (Counting lengths keeps this setup's cost nearly the same in every child.)
    lines = _captured_stdout(lambda: [q.step(1, 0, 0, 0, True) for _ in range(101)]).splitlines(keepends=True)
    length = collections.Counter(len(line) for line in lines).most_common(1)[0][0]
    line = next(line for line in lines if len(line) == length)
    text = _captured_stdout(q.help)
    pieces = [chunk + b"\n\n" for chunk in text.split(b"\n\n")[:-1]]
    if len(pieces) != HELP_PIECES or b"".join(pieces) != text:
        raise RuntimeError(f"the help text did not split into {HELP_PIECES} pieces: {text!r}")
    names = {"q": q, "os": os, "math": math, "line": line, "Quorvels": Quorvels, "object": object,
             "repeat": itertools.repeat}
    names.update({f"piece{i}": piece for i, piece in enumerate(pieces)})
    return names


def make_loop(body: str, names: dict):
    """loop(n) runs `body` n times; every name is a local of the loop."""
    parameters = ", ".join(f"{name}={name}" for name in names)
    indented = "\n".join("        " + line for line in body.splitlines())
    source = f"def loop(n, {parameters}):\n    for _ in repeat(None, n):\n{indented}\n"
    namespace = dict(names)
    exec(compile(source, f"<loop {body.splitlines()[0]}>", "exec"), namespace)
    return namespace["loop"]


def make_loops(bodies=None) -> dict:
    names = context()
    return {key: make_loop(BODIES[key], names) for key in (bodies or BODIES)}
