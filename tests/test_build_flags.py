"""The binaries' dynamic symbols: each module exports its entry point alone,
the process-state library its objects alone, and the development builds that
the tests run against keep their asserts (release wheels leave them out:
tests/check_dist.py checks that side)."""

import os
import shutil

import pytest

import quorvels_board
import quorvels_gym
from binary_symbols import ASSERT_HANDLER, exported_symbols, imported_symbols

PROCESS_STATE_LIBRARY = os.path.join(os.path.dirname(quorvels_gym.__file__), "quorvels_gym.libs",
                                     "libquorvels_process_state.so")


@pytest.fixture(autouse=True)
def nm_is_there():
    if shutil.which("nm") is None:
        pytest.fail("nm (binutils) is needed to check the exported symbols")


@pytest.mark.parametrize("module", [quorvels_gym, quorvels_board], ids=lambda module: module.__name__)
def test_only_the_entry_point_is_exported(module):
    assert exported_symbols(module.__file__) == [f"PyInit_{module.__name__}"]


def test_only_the_entry_point_of_the_test_extension_is_exported(testext):
    assert exported_symbols(testext.__file__) == ["PyInit__quorvels_testing"]


def test_the_process_state_library_exports_its_objects_alone():
    names = exported_symbols(PROCESS_STATE_LIBRARY, demangle=True)
    outside = [name for name in names
               if not name.startswith(("quorvels::game::process_state::", "quorvels::python::process_state::"))]
    assert (bool(names), outside) == (True, []), names


# Asking for the test extension keeps this out of the wheel's test run: both
# binaries come from `make test` or `make sanitize`.
def test_extension_builds_keep_their_asserts(testext):
    binaries = {"module": quorvels_gym.__file__, "test extension": testext.__file__}
    without = [name for name, path in binaries.items() if ASSERT_HANDLER not in imported_symbols(path)]
    assert without == [], binaries
