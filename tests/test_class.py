"""The Quorvels class object, its constructor and its instances."""

import copy
import gc
import os
import pickle
import sys
import weakref

import pytest

from quorvels_gym import Quorvels

EMPTY = 3


def test_names_and_representation():
    assert Quorvels.__name__ == "Quorvels"
    assert Quorvels.__qualname__ == "Quorvels"
    assert Quorvels.__module__ == "builtins"
    assert repr(Quorvels) == "<class 'builtins.Quorvels'>"
    assert repr(Quorvels()).startswith("<builtins.Quorvels object at 0x")


def test_docs_and_text_signatures():
    assert Quorvels.__doc__ == ""
    assert Quorvels.__text_signature__ == "()"
    assert Quorvels.help.__doc__ is None
    assert Quorvels.step.__doc__ is None
    assert Quorvels.help.__text_signature__ == "($self)"
    assert Quorvels.step.__text_signature__ == "($self, player, row, col, dir, grow)"
    assert [name for name in vars(Quorvels) if not name.startswith("__")] == ["help", "step"]


def test_flags():
    assert Quorvels.__base__ is object
    assert not Quorvels.__flags__ & (1 << 10), "must not be a base type"
    assert not Quorvels.__flags__ & (1 << 14), "must not be collected"
    assert not Quorvels.__flags__ & (1 << 8), "must not be immutable"
    assert Quorvels.__basicsize__ == 96
    assert Quorvels.__itemsize__ == 0
    assert Quorvels.__dictoffset__ == 0
    assert Quorvels.__weakrefoffset__ == 0
    assert not gc.is_tracked(Quorvels())


def test_cannot_be_subclassed():
    with pytest.raises(TypeError):
        class Sub(Quorvels):
            pass


def test_class_attributes_can_be_set_and_deleted():
    Quorvels.scratch_attribute = 5
    try:
        assert Quorvels().scratch_attribute == 5
    finally:
        del Quorvels.scratch_attribute
    assert not hasattr(Quorvels, "scratch_attribute")


def test_instances_have_no_attributes_weakrefs_or_pickling():
    q = Quorvels()
    with pytest.raises(AttributeError):
        q.board = None
    with pytest.raises(TypeError):
        vars(q)
    with pytest.raises(TypeError):
        weakref.ref(q)
    with pytest.raises(TypeError):
        pickle.dumps(q)
    with pytest.raises(TypeError):
        copy.copy(q)


def test_instances_compare_and_hash_by_identity():
    a, b = Quorvels(), Quorvels()
    assert a == a and a != b
    assert hash(a) == object.__hash__(a)


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((1,), {}, "Quorvels.__new__() takes 0 positional arguments but 1 was given"),
        ((1, 2), {}, "Quorvels.__new__() takes 0 positional arguments but 2 were given"),
        ((), {"size": 8}, "Quorvels.__new__() got an unexpected keyword argument 'size'"),
        ((), {"b": 1, "a": 2}, "Quorvels.__new__() got an unexpected keyword argument 'b'"),
        ((1,), {"size": 8}, "Quorvels.__new__() takes 0 positional arguments but 1 was given"),
        ((), {"\ud800x": 1}, "Quorvels.__new__() got an unexpected keyword argument '\ufffd\ufffd\ufffdx'"),
    ],
)
def test_constructor_rejects_every_argument(args, kwargs, message):
    before = sys.getrefcount(Quorvels)
    with pytest.raises(TypeError) as caught:
        Quorvels(*args, **kwargs)
    assert str(caught.value) == message
    del caught
    assert sys.getrefcount(Quorvels) == before, "a rejected call must not allocate an instance"


def test_new_instance_holds_the_starting_record(testext):
    record = testext.starting_record()
    assert record == bytes([0]) + bytes([EMPTY] * 64)


@pytest.mark.parametrize("row, col, index", [(0, 0, 0), (0, 7, 7), (1, 0, 8), (3, 4, 28), (7, 7, 63)])
def test_cells_are_stored_row_by_row(testext, row, col, index):
    assert testext.cell_index(row, col) == index
    cells = bytearray([EMPTY] * 64)
    cells[index] = 1
    assert testext.board_cell(bytes(cells), row, col) == 1


def test_many_instances_leave_no_reference_behind():
    before_class = sys.getrefcount(Quorvels)
    before_blocks = sys.getallocatedblocks()
    for _ in range(10_000):
        Quorvels()
    kept = [Quorvels() for _ in range(1000)]
    assert sys.getrefcount(Quorvels) == before_class + 1000
    del kept
    assert sys.getrefcount(Quorvels) == before_class
    assert sys.getallocatedblocks() - before_blocks < 50


def test_allocated_blocks_are_counted():
    # The leak tests here and in test_call_path.py compare block counts, which
    # only Python's own allocator keeps (make test, not make sanitize).
    if os.environ.get("PYTHONMALLOC") == "malloc":
        pytest.skip("sys.getallocatedblocks() is 0 under PYTHONMALLOC=malloc: block checks hold trivially")
    assert sys.getallocatedblocks() > 0


def test_deallocation_writes_nothing(child):
    result = child("""
        import quorvels_gym
        for _ in range(1000):
            q = quorvels_gym.Quorvels()
            del q
    """)
    assert (result.returncode, result.stdout, result.stderr) == (0, b"", b""), result


@pytest.mark.testext
def test_panic_while_deallocating_is_reported_as_unraisable(child):
    result = child("""
        import sys
        import _quorvels_testing as t

        def hook(unraisable):
            exc = unraisable.exc_value
            print(type(exc).__module__, type(exc).__name__, exc.args, unraisable.object, flush=True)

        sys.unraisablehook = hook
        t.dealloc_without_free()
        print("still running", flush=True)
    """)
    assert result.returncode == 0, result
    assert result.stdout == (
        b"gym_runtime PanicError ('PyBaseObject_Type should have tp_free',) None\nstill running\n"
    ), result
    assert b"' panicked at src/gym/quorvels_class.cpp:" in result.stderr, result
    assert b":\nPyBaseObject_Type should have tp_free\n" in result.stderr, result


def test_allocation_failure_raises_memory_error(child):
    result = child("""
        import _testcapi
        from quorvels_gym import Quorvels
        _testcapi.set_nomemory(0)
        try:
            Quorvels()
        except MemoryError:
            _testcapi.remove_mem_hooks()
            print("MemoryError")
        Quorvels()
    """)
    assert (result.returncode, result.stdout) == (0, b"MemoryError\n"), result
