"""The development builds that the tests run against keep their asserts;
release wheels leave them out (tests/check_dist.py checks that side)."""

import quorvels_gym
from binary_symbols import ASSERT_HANDLER, imported_symbols


# Asking for the test extension keeps this out of the wheel's test run: both
# binaries come from `make test` or `make sanitize`.
def test_extension_builds_keep_their_asserts(testext):
    binaries = {"module": quorvels_gym.__file__, "test extension": testext.__file__}
    without = [name for name, path in binaries.items() if ASSERT_HANDLER not in imported_symbols(path)]
    assert without == [], binaries
