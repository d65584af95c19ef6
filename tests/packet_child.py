"""Runs child code whose standard output keeps every write(2) as one packet,
so that tests can count the writes. The child reads its own packets with
packets() and hands its findings back with report(), as JSON on the real
standard output."""

from __future__ import annotations

import json
import textwrap

PRELUDE = """\
import json, os, socket, sys
import _quorvels_testing as t

_real_stdout = os.dup(1)
_ours, _theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
os.dup2(_theirs.fileno(), 1)
_theirs.close()
_ours.setblocking(False)

def packets():
    got = []
    while True:
        try:
            got.append(_ours.recv(1 << 16).hex())
        except BlockingIOError:
            return got

def report(result):
    os.write(_real_stdout, json.dumps(result).encode())

"""


def run_packet_child(run_child, body: str, **data):
    """Runs `body` after the prelude, with each keyword bound to its JSON value.

    Returns the child result and what the child reported (None if nothing)."""
    bindings = "".join(f"{name} = json.loads({json.dumps(value)!r})\n" for name, value in data.items())
    result = run_child(PRELUDE + bindings + textwrap.dedent(body))
    return result, (json.loads(result.stdout) if result.stdout else None)


def packets_of(reported: list[str]) -> list[bytes]:
    return [bytes.fromhex(packet) for packet in reported]
