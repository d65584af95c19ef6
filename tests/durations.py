"""The duration text rule, stated independently of the module: the exact
decimal value of the duration in the largest unit that it reaches."""

from __future__ import annotations

import decimal

NS_PER_UNIT = {"s": 10**9, "ms": 10**6, "µs": 10**3, "ns": 1}

_EXACT = decimal.Context(prec=60, traps=[decimal.Inexact])


def _unit_of(seconds: int, nanoseconds: int) -> str:
    if seconds > 0:
        return "s"
    for unit in ("ms", "µs"):
        if nanoseconds >= NS_PER_UNIT[unit]:
            return unit
    return "ns"


def duration_text(seconds: int, nanoseconds: int) -> bytes:
    unit = _unit_of(seconds, nanoseconds)
    total = decimal.Decimal(seconds * 10**9 + nanoseconds)
    value = _EXACT.divide(total, decimal.Decimal(NS_PER_UNIT[unit]))
    return (format(value.normalize(_EXACT), "f") + unit).encode()


def parse_duration_text(text: bytes) -> tuple[int, int]:
    """The (seconds, nanoseconds) that a duration text names; ValueError if none."""
    decoded = text.decode()
    for unit in ("ms", "µs", "ns", "s"):
        if decoded.endswith(unit):
            number = decoded[: -len(unit)]
            if not number or not all(ch.isdigit() or ch == "." for ch in number):
                break
            total = _EXACT.multiply(decimal.Decimal(number), NS_PER_UNIT[unit])
            if total != total.to_integral_value():
                break
            return divmod(int(total), 10**9)
    raise ValueError(f"not a duration text: {text!r}")


ELAPSED_PREFIX = "代码执行时间: ".encode()


def is_elapsed_line(line: bytes) -> bool:
    """Whether `line` is the elapsed-time line of some duration."""
    if not (line.startswith(ELAPSED_PREFIX) and line.endswith(b"\n")):
        return False
    text = line[len(ELAPSED_PREFIX):-1]
    try:
        return duration_text(*parse_duration_text(text)) == text
    except ValueError:
        return False
