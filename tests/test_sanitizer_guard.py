"""Under make sanitize, a sanitizer report in a child process fails the test
that started it, and is told apart from an abort that a test expects."""

import os
import signal

import pytest

from conftest import run_child

needs_sanitizers = pytest.mark.skipif(
    "libasan" not in os.environ.get("LD_PRELOAD", ""), reason="runs under make sanitize only"
)

# Python's allocator is plain malloc there, so ASan sees this buffer's bounds.
OVERFLOW = """
    import ctypes
    buffer = ctypes.create_string_buffer(100)
    ctypes.memset(ctypes.addressof(buffer), 0, 200)
"""


@needs_sanitizers
def test_a_report_in_a_child_fails_the_test():
    with pytest.raises(pytest.fail.Exception) as caught:
        run_child(OVERFLOW)
    message = str(caught.value)
    assert message.startswith("a sanitizer reported an error in a child process:\nreturncode=86\n"), message
    assert "ERROR: AddressSanitizer: heap-buffer-overflow" in message, message


@needs_sanitizers
def test_an_expected_abort_is_not_a_report():
    result = run_child("import os; os.abort()")
    assert result.returncode == -signal.SIGABRT, result
