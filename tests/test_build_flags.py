"""The binaries' dynamic symbols: each module exports its entry point alone,
and the development builds that the tests run against keep their asserts
(release wheels leave them out: tests/check_dist.py checks that side)."""

import shutil

import pytest

import quorvels_board
import quorvels_gym
from binary_symbols import ASSERT_HANDLER, exported_symbols, imported_symbols


@pytest.mark.parametrize("module", [quorvels_gym, quorvels_board], ids=lambda module: module.__name__)
def test_only_the_entry_point_is_exported(module):
    if shutil.which("nm") is None:
        pytest.fail("nm (binutils) is needed to check the exported symbols")
    assert exported_symbols(module.__file__) == [f"PyInit_{module.__name__}"]


# Asking for the test extension keeps this out of the wheel's test run: both
# binaries come from `make test` or `make sanitize`.
def test_extension_builds_keep_their_asserts(testext):
    binaries = {"module": quorvels_gym.__file__, "test extension": testext.__file__}
    without = [name for name, path in binaries.items() if ASSERT_HANDLER not in imported_symbols(path)]
    assert without == [], binaries
