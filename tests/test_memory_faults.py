"""Exhausted memory, injected with _testcapi.set_nomemory, at every allocation
of import, construction and the failure paths of step: each call gives a
MemoryError or the failure it would give anyway, never a crash, and the
instance stays usable. The aborts are deliberate: a panic while a failure is
being raised lies outside the envelope's catcher, cannot be contained and
ends the process; they are checked with their reports.

Only one allocation fails at a time (set_nomemory(i, i + 1)), or the window of
failures ends before control goes back to the interpreter: on CPython 3.13.0
the import machinery itself crashes when allocations keep failing after a
module's entry point has returned it, and that is not ours to judge.
"""

import json
import signal
import subprocess

import pytest

NOTE = b"note: run with `QUORVELS_BACKTRACE=1` environment variable to display a backtrace\n"

SCANNER = """
import _testcapi, json, os, sys

def scan(operation, after=None, limit=2000):
    # Fails allocation i alone, for i = 0, 1, ...; stops once 30 indexes in a
    # row gave the outcome of a run without failures.
    outcomes = {}
    baseline = run(operation)
    quiet = 0
    for index in range(limit):
        caught = None
        _testcapi.set_nomemory(index, index + 1)
        try:
            operation()
        except BaseException as error:
            caught = error
        finally:
            _testcapi.remove_mem_hooks()
        outcome = describe(caught)
        outcomes[outcome] = outcomes.get(outcome, 0) + 1
        if after is not None:
            after()
        quiet = quiet + 1 if outcome == baseline else 0
        if quiet == 30:
            return baseline, sorted(outcomes)
    raise SystemExit("no end of allocations found")

def run(operation):
    try:
        operation()
    except BaseException as error:
        return describe(error)
    return "ok"

def describe(error):
    return "ok" if error is None else f"{type(error).__name__}: {error}"
"""


def test_import_under_single_allocation_failures(child):
    result = child(SCANNER + """
import _imp, importlib.util
found = importlib.util.find_spec("quorvels_gym")
outcomes = []
for index in range(2000):
    caught = module = None
    _testcapi.set_nomemory(index, index + 1)
    try:
        module = _imp.create_dynamic(found)
    except BaseException as error:
        caught = error
    finally:
        _testcapi.remove_mem_hooks()
    outcomes.append(describe(caught))
    if module is not None:
        break
# Once initialised, the module is what a plain import gives, and it works.
sys.modules["quorvels_gym"] = module
import quorvels_gym
assert quorvels_gym is module and quorvels_gym.__all__ == ["Quorvels"], quorvels_gym.__all__
quorvels_gym.Quorvels().step(1, 0, 0, 0, True)
print(json.dumps(sorted(set(outcomes))))
""", stdout=subprocess.PIPE)
    assert result.returncode == 0, result
    outcomes = set(json.loads(result.stdout.splitlines()[-1]))
    assert outcomes <= {
        "ok",
        "MemoryError: ",
        "RuntimeError: An error occurred while initializing class Quorvels",
        "PanicError: Python API call failed",
        "PanicError: could not append __name__ to __all__: MemoryError()",
    }, result
    assert {"ok", "MemoryError: ", "RuntimeError: An error occurred while initializing class Quorvels"} <= outcomes


# (name, call on q, outcomes besides the one without failures and MemoryError)
UNPRINTABLE_INNER = {
    "TypeError: argument 'player': <unprintable TypeError object>",
    "TypeError: argument 'player': <unprintable object>",
}
CALLS = {
    "construct": ("Quorvels()", set()),
    "missing": ("q.step(1, 2, 3)", set()),
    "too many": ("q.step(1, 0, 0, 0, True, 5)", set()),
    "unexpected keyword": ("q.step(1, 0, 0, 0, True, size=8)", set()),
    # The name's text falls back to nothing when even its repair cannot be made.
    "keyword without UTF-8": ("q.step(1, 0, 0, 0, True, **{'\\udc80': 1})",
                              {"TypeError: Quorvels.step() got an unexpected keyword argument ''"}),
    "given twice": ("q.step(1, 0, 0, 0, True, grow=False)", set()),
    "range error": ("q.step(1, 8, 0, 0, True)", set()),
    "out of int8": ("q.step(128, 0, 0, 0, True)", set()),
    "beyond int64": ("q.step(2**70, 0, 0, 0, True)", set()),
    "float": ("q.step(1.5, 0, 0, 0, True)", UNPRINTABLE_INNER),
    "index raises TypeError with a cause": ("q.step(CausedTypeError(ROOT), 0, 0, 0, True)", UNPRINTABLE_INNER),
    "index raises ValueError": ("q.step(1, RaisingIndex(ValueError, 'bad'), 0, 0, True)", set()),
    "grow None": ("q.step(1, 0, 0, 0, None)",
                  {"TypeError: argument 'grow': '<failed to extract type name>' object cannot be converted to 'PyBool'"}),
    "numpy-like bool": ("q.step(1, 0, 0, 0, NumpyTrue())", set()),
    "numpy-like bool raising": ("q.step(1, 0, 0, 0, NumpyRaises())", set()),
    "re-entrant help": ("q.step(1, Index(0, q.help), 0, 0, True)", set()),
    "valid step": ("q.step(2, 7, 7, 7, False)", None),
    "help": ("q.help()", None),
}


@pytest.mark.parametrize("code, extra", CALLS.values(), ids=CALLS.keys())
def test_calls_under_single_allocation_failures(child, code, extra):
    result = child(SCANNER + f"""
from quorvels_gym import Quorvels
from argument_objects import CausedTypeError, Index, RaisingIndex, numpy_like
q = Quorvels()
ROOT = KeyError("root")

NumpyTrue = numpy_like(__bool__=lambda self: True)

def _raise(self):
    raise ValueError("no truth")

NumpyRaises = numpy_like(__bool__=_raise)

def still_usable():
    assert q.step(1, 0, 0, 0, True) is None
    assert q.help() is None

baseline, outcomes = scan(lambda: {code}, after=still_usable)
os.write(2, b"\\nRESULT " + json.dumps([baseline, outcomes]).encode())
""", stdout=subprocess.DEVNULL)
    assert result.returncode == 0, result
    baseline, outcomes = json.loads(result.stderr.rpartition(b"\nRESULT ")[2])
    assert b"panicked" not in result.stderr, result
    if extra is None:
        # A call that allocates nothing cannot run out of memory.
        assert (baseline, outcomes) == ("ok", ["ok"]), result
        return
    assert baseline in outcomes and "MemoryError: " in outcomes, result
    assert {o for o in outcomes if not interpreters_own(o)} <= {baseline, "MemoryError: "} | extra, result


def interpreters_own(outcome: str) -> bool:
    # A Python function (here an __index__ or __bool__) that fails to raise
    # for want of memory is reported so by the interpreter, with or without
    # this module: operator.index() shows the same.
    return outcome.startswith("SystemError: <function ") and outcome.endswith(
        " returned NULL without setting an exception"
    )


def reports_of(stderr: bytes) -> list[bytes]:
    """The messages of the panic reports in standard error, in order."""
    reports = stderr.split(b"\nthread '<unnamed>' panicked at ")[1:]
    return [report.split(b":\n", 1)[1] for report in reports]


ABORT_REPORTS = [
    b"Failed to initialize new exception type.\n",
    b"uncaught panic at ffi boundary\n",
    b"panic in a destructor during cleanup\nthread caused non-unwinding panic. aborting.\n",
]


@pytest.mark.testext
def test_panic_in_the_module_body_without_memory_for_panic_error_aborts(child):
    # Nothing panicked before, so PanicError does not exist yet; from the call
    # on, every allocation fails and the process ends inside it.
    result = child("""
        import _testcapi, types
        import _quorvels_testing as t
        t.run_module_body(types.ModuleType("warm"))
        target = types.ModuleType("target")
        _testcapi.set_nomemory(0)
        t.run_module_body(target)
    """)
    assert result.returncode == -signal.SIGABRT, result
    assert reports_of(result.stderr) == [b"Python API call failed\n" + NOTE] + ABORT_REPORTS, result


def test_failed_write_without_memory_for_panic_error_aborts(child):
    result = child("""
        import _testcapi, os, signal
        from quorvels_gym import Quorvels
        signal.signal(signal.SIGPIPE, signal.SIG_IGN)
        q = Quorvels()
        reader, writer = os.pipe()
        os.close(reader)
        os.dup2(writer, 1)
        _testcapi.set_nomemory(0)
        q.step(1, 0, 0, 0, True)
    """)
    assert result.returncode == -signal.SIGABRT, result
    assert reports_of(result.stderr) == [
        b"failed printing to stdout: Broken pipe (os error 32)\n" + NOTE
    ] + ABORT_REPORTS, result
