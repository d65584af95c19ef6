"""The text form of durations and the time between two clock readings."""

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from durations import duration_text, parse_duration_text

U64_MAX = 2**64 - 1
I64_MIN, I64_MAX = -(2**63), 2**63 - 1


@pytest.mark.parametrize(
    ("seconds", "nanoseconds", "text"),
    [
        (0, 0, "0ns"),
        (0, 999, "999ns"),
        (0, 1_000, "1µs"),
        (0, 1_001, "1.001µs"),
        (0, 12_345, "12.345µs"),
        (0, 999_999, "999.999µs"),
        (0, 1_000_000, "1ms"),
        (0, 1_234_567, "1.234567ms"),
        (0, 999_999_999, "999.999999ms"),
        (1, 0, "1s"),
        (1, 1, "1.000000001s"),
        (2, 500_000_000, "2.5s"),
        (3_723, 120_000, "3723.00012s"),
        (0, 1_010, "1.01µs"),
        (0, 100_000_000, "100ms"),
        (U64_MAX, 999_999_999, "18446744073709551615.999999999s"),
    ],
)
def test_duration_text_table(testext, seconds, nanoseconds, text):
    assert testext.format_duration(seconds, nanoseconds) == text.encode()


def test_micro_sign_is_c2_b5(testext):
    assert testext.format_duration(0, 5_000) == b"5\xc2\xb5s"


durations = st.tuples(
    st.one_of(st.just(0), st.integers(0, 10**6), st.integers(0, U64_MAX)),
    st.one_of(st.integers(0, 999_999_999), st.sampled_from([0, 1, 999, 1_000, 10**6 - 1, 10**6, 10**8])),
)


@settings(max_examples=200)
@given(durations)
def test_duration_text_follows_the_rule(testext, duration):
    assert testext.format_duration(*duration) == duration_text(*duration)


@settings(max_examples=100)
@given(durations)
def test_duration_text_names_its_duration(testext, duration):
    assert parse_duration_text(testext.format_duration(*duration)) == duration


@pytest.mark.parametrize(
    ("start", "now", "elapsed"),
    [
        ((5, 100), (5, 100), (0, 0)),
        ((5, 100), (5, 350), (0, 250)),
        ((5, 900_000_000), (6, 100_000_000), (0, 200_000_000)),
        ((5, 999_999_999), (7, 0), (1, 1)),
        ((10, 0), (12, 999_999_999), (2, 999_999_999)),
        ((5, 100), (5, 99), (0, 0)),
        ((6, 0), (5, 999_999_999), (0, 0)),
        ((-3, 500), (2, 400), (4, 999_999_900)),
        ((I64_MIN, 0), (I64_MAX, 999_999_999), (U64_MAX, 999_999_999)),
        ((I64_MAX, 0), (I64_MIN, 0), (0, 0)),
    ],
)
@pytest.mark.testext
def test_elapsed_between(child, start, now, elapsed):
    # Readings this far apart overflow a signed subtraction, on which a
    # development build traps: each case runs in its own process.
    result = child(f"import _quorvels_testing as t; print(t.elapsed_between(*{start!r}, *{now!r}))")
    assert (result.returncode, result.stdout) == (0, f"{elapsed!r}\n".encode()), result
