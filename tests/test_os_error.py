"""Descriptions of error numbers, and the UTF-8 repair they pass through."""

import errno

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st


@pytest.mark.parametrize(
    ("code", "text"),
    [
        (errno.EPIPE, b"Broken pipe"),
        (errno.ENOSPC, b"No space left on device"),
        (errno.EAGAIN, b"Resource temporarily unavailable"),
        (errno.EIO, b"Input/output error"),
        (0, b"Success"),
        (4242, b"Unknown error 4242"),
        (-1, b"Unknown error -1"),
    ],
)
def test_os_error_text(testext, code, text):
    assert testext.os_error_text(code) == text


def test_os_error_message_names_the_number(testext):
    assert testext.os_error_message(errno.EPIPE) == b"Broken pipe (os error 32)"


@pytest.mark.parametrize(
    ("raw", "repaired"),
    [
        (b"plain", b"plain"),
        ("é€𝄞".encode(), "é€𝄞".encode()),
        (b"\xff", "\ufffd".encode()),
        (b"a\xc3", "a\ufffd".encode()),
        (b"\xe2\x82", "\ufffd".encode()),  # a truncated sequence is one error
        (b"\xe2\x82a", "\ufffda".encode()),
        (b"\xc0\xaf", "\ufffd\ufffd".encode()),  # overlong
        (b"\xe0\x80\xaf", "\ufffd\ufffd\ufffd".encode()),  # overlong, three bytes
        (b"\xe0\x9f\xbf", "\ufffd\ufffd\ufffd".encode()),  # overlong, the last one below U+0800
        (b"\xe0\xa0\x80", "\u0800".encode()),  # the first three-byte code point
        (b"\xf0\x8f\xbf\xbf", ("\ufffd" * 4).encode()),  # overlong, four bytes
        (b"\xed\xa0\x80", "\ufffd\ufffd\ufffd".encode()),  # surrogate
        (b"\xf4\x90\x80\x80", ("\ufffd" * 4).encode()),  # above U+10FFFF
        (b"\xf0\x9f\x98", "\ufffd".encode()),
    ],
)
def test_utf8_repair_table(testext, raw, repaired):
    assert testext.utf8_lossy(raw) == repaired


def utf8_like_bytes():
    pieces = st.one_of(
        st.binary(max_size=4),
        st.text(max_size=3).map(lambda s: s.encode("utf-8", "surrogatepass")),
        st.sampled_from(
            [b"\xc2", b"\xe0\xa0", b"\xe0\x9f", b"\xed\x9f\xbf", b"\xf0\x90", b"\xf4\x8f\xbf", b"\x80", b"\xf5"]
        ),
    )
    return st.lists(pieces, max_size=12).map(b"".join)


@settings(max_examples=200)
@given(utf8_like_bytes())
def test_utf8_repair_matches_a_replacing_decoder(testext, raw):
    assert testext.utf8_lossy(raw) == raw.decode("utf-8", "replace").encode()
