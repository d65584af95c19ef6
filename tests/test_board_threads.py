"""Boards and threads: large batches run without the interpreter lock (the
test extension counts the batches that give it up), a call on a Boards that
another call is using fails at once with RuntimeError, and the argument
buffers stay held for the whole call."""

from __future__ import annotations

import threading

import numpy as np
import pytest

from board_cases import boards_with, random_actions, random_cells
from quorvels_board import Boards

IN_USE = "Boards object is in use by another call (on another thread or further up this one)"


class Gate:
    """Holds the call that converts it inside its conversion until released."""

    def __init__(self, value=1):
        self.value = value
        self.inside, self.release = threading.Event(), threading.Event()

    def __index__(self):
        self.inside.set()
        assert self.release.wait(30)
        return self.value


def outcomes_while_held(hold, calls):
    """Each call's outcome ("ok" or its RuntimeError's message) while `hold(gate)`
    runs on another thread, held inside the conversion of its gate."""
    gate = Gate()
    holder = threading.Thread(target=lambda: hold(gate))
    holder.start()
    assert gate.inside.wait(30)
    outcomes = []
    for call in calls:
        try:
            call()
            outcomes.append("ok")
        except RuntimeError as error:
            outcomes.append(str(error))
    gate.release.set()
    holder.join()
    return outcomes


OTHER_CALLS = [
    lambda b: b.step(1, 0, 0, 0, True),
    lambda b: b.legal_moves(1),
    lambda b: b.observe(1),
    lambda b: b.counts(),
    lambda b: b.can_change(2),
    lambda b: b.render(),
    lambda b: b.copy(),
    lambda b: b.__reduce__(),
    lambda b: b.__setstate__(bytes(64 * len(b))),
]


HOLDING = {
    "step": lambda b, gate: b.step(1, gate, 0, 0, True),
    "legal_moves": lambda b, gate: b.legal_moves(gate),
    "observe": lambda b, gate: b.observe(gate),
    "can_change": lambda b, gate: b.can_change(gate),
}


@pytest.mark.parametrize("holding", HOLDING)
def test_calls_during_a_call_on_another_thread_fail_at_once(holding):
    boards = Boards(2)
    outcomes = outcomes_while_held(lambda gate: HOLDING[holding](boards, gate),
                                   [lambda call=call: call(boards) for call in OTHER_CALLS])
    # legal_moves shares the boards with the other readers; a step shares them with nobody.
    readers = IN_USE if holding == "step" else "ok"
    assert outcomes == [IN_USE] + [readers] * 7 + [IN_USE]
    # Free again afterwards.
    assert list(boards.step(1, 0, 0, 0, True)) == [0, 0]


def test_a_call_from_inside_its_own_conversion_fails():
    boards = Boards(2)
    seen = []

    class Reentering:
        def __index__(self):
            for call in OTHER_CALLS:
                try:
                    call(boards)
                    seen.append("ok")
                except RuntimeError as error:
                    seen.append(str(error))
            return 1

    assert list(boards.step(Reentering(), 0, 0, 0, True)) == [0, 0]
    assert seen == [IN_USE] * len(OTHER_CALLS)


# Every batched method, and the other calls, as they are called on a Boards of n.
BATCHED_CALLS = {
    "step": lambda b: b.step(1, 0, 0, 0, True),
    "legal_moves": lambda b: b.legal_moves(1),
    "observe": lambda b: b.observe(2),
    "counts": lambda b: b.counts(),
    "can_change": lambda b: b.can_change(2),
    "legal_actions": lambda b: b.legal_actions(1),
    "step_actions": lambda b: b.step_actions(2, 512),
    "sample_actions": lambda b: b.sample_actions(1),
    "random_step": lambda b: b.random_step(2),
}
UNBATCHED_CALLS = {
    "render": lambda b: b.render(-1),
    "copy": lambda b: b.copy(),
    "reseed": lambda b: b.reseed(5),
    "__reduce_ex__": lambda b: b.__reduce_ex__(4),
    "__setstate__": lambda b: b.__setstate__(bytes(64 * len(b))),
    "a bad out": lambda b: b.step(1, 0, 0, 0, True, out=bytes(len(b))),
}


@pytest.mark.parametrize("n, releases", [(4095, 0), (4096, 1), (1 << 16, 1)])
@pytest.mark.parametrize("method", BATCHED_CALLS)
def test_batches_of_4096_boards_and_more_give_up_the_lock(testext, method, n, releases):
    boards = Boards(n, seed=3)
    np.asarray(boards)[:, ::2, ::3] = 0
    before = testext.lock_releases()
    BATCHED_CALLS[method](boards)
    assert testext.lock_releases() - before == releases


@pytest.mark.parametrize("method", UNBATCHED_CALLS)
def test_no_other_call_gives_up_the_lock(testext, method):
    boards = Boards(1 << 16)
    before = testext.lock_releases()
    try:
        UNBATCHED_CALLS[method](boards)
    except TypeError:
        pass
    assert testext.lock_releases() == before


def test_a_batch_without_the_lock_lets_another_thread_run():
    # A watcher that keeps calling render meets the boards in use only while
    # a step holds them without the lock: with it, the watcher could not run.
    boards = Boards(1 << 18)
    np.asarray(boards)[:, ::2, ::3] = 0
    statuses = np.empty(len(boards), np.int8)
    done = threading.Event()
    conflicts = []

    def watch():
        while not done.is_set():
            try:
                boards.render()
            except RuntimeError as error:
                conflicts.append(str(error))
                return

    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        # Each step gives the watcher a chance; it needs one.
        for _ in range(3000):
            boards.step(1, 0, 0, 0, True, out=statuses)
            if conflicts:
                break
    finally:
        done.set()
        watcher.join()
    assert conflicts[:1] == [IN_USE]


def test_threads_step_separate_boards_as_one_thread_would():
    rng = np.random.default_rng(21)
    cells = [random_cells(rng, 40_000) for _ in range(4)]
    actions = [random_actions(rng, 40_000).astype(np.int64) for _ in range(4)]
    expected = []
    for c, a in zip(cells, actions):
        boards = boards_with(c)
        expected.append((bytes(boards.step(*a.T)), np.asarray(boards).tobytes()))
    results = [None] * 4

    def run(i):
        boards = boards_with(cells[i])
        status = bytes(boards.step(*actions[i].T))
        results[i] = (status, np.asarray(boards).tobytes())

    threads = [threading.Thread(target=run, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == expected


def test_argument_buffers_stay_held_for_the_whole_call():
    boards = Boards(1 << 18)
    np.asarray(boards)[:, ::2, ::3] = 0
    rows = bytearray(len(boards))
    refused = []
    done = threading.Event()

    def resize():
        # __init__ empties the bytearray and fills it again in one call, so
        # that its length is the same whenever the step looks at it.
        while not done.is_set():
            try:
                rows.__init__(len(boards))
            except BufferError:
                refused.append(1)

    resizer = threading.Thread(target=resize)
    resizer.start()
    try:
        for _ in range(200):
            if refused:
                break
            boards.step(1, rows, 0, 1, False)
    finally:
        done.set()
        resizer.join()
    assert refused


# A caller's thread writing the cells and the argument arrays while a step
# runs is the caller's race; the module must come through it whole.
RACE = """
import threading
import numpy as np
import quorvels_board

boards = quorvels_board.Boards(1 << 16)
cells = np.asarray(boards)
actions = np.zeros((1 << 16, 5), np.int64)
planes_out = np.empty((1 << 16, 4, 8, 8), np.uint8)
rng = np.random.default_rng(5)
done = threading.Event()

def scribble():
    while not done.is_set():
        cells[...] = rng.integers(0, 256, cells.shape, dtype=np.uint8)
        actions[...] = rng.integers(-2, 10, actions.shape)

writer = threading.Thread(target=scribble)
writer.start()
for _ in range(80):
    status = np.asarray(boards.step(*actions.T))
    assert ((status >= 0) & (status <= 4)).all()
    mask = np.asarray(boards.legal_moves(1))
    assert mask.view(np.uint8).max() <= 1
    planes = np.asarray(boards.observe(actions[:, 0] % 2 + 1, out=planes_out))
    assert ((planes == 0) | (planes == 1)).all()
    counts = np.asarray(boards.counts())
    assert ((counts >= 0) & (counts <= 64)).all()
    assert np.asarray(boards.can_change(2)).view(np.uint8).max() <= 1
done.set()
writer.join()
print("ok")
"""


# The same race for the draws: a writer flipping every cell between a frog and
# EMPTY lets two reads of one board disagree, so that a cell seems both. The
# draws must still name legal ids only, and random_step must write nothing
# outside the board it moves on.
DRAW_RACE = """
import threading
import numpy as np
import quorvels_board

n = 1 << 14
boards = quorvels_board.Boards(n, seed=1)
cells = np.asarray(boards)
ids = np.empty(n, np.int16)
done = threading.Event()

def scribble():
    while not done.is_set():
        cells[...] = quorvels_board.RED_FROG
        cells[...] = quorvels_board.EMPTY

writer = threading.Thread(target=scribble)
writer.start()
for _ in range(300):
    for draw in (boards.sample_actions, boards.random_step):
        draw(1, out=ids)
        assert ((ids >= 0) & (ids <= quorvels_board.GROW)).all(), ids[(ids < 0) | (ids > quorvels_board.GROW)]
done.set()
writer.join()
print("ok")
"""


@pytest.mark.parametrize("script", [RACE, DRAW_RACE], ids=["every method", "the draws"])
def test_a_racing_writer_cannot_break_the_module(child, script):
    result = child(script, timeout=300)
    assert (result.returncode, result.stdout) == (0, b"ok\n"), result


# The flat-action methods: the three that write the cells hold the boards
# alone, the others (reseed among them, which writes only the random state)
# share them with one another.
DRAWING_HOLDING = {
    "step_actions": (lambda b, gate: b.step_actions(gate, 512), True),
    "random_step": (lambda b, gate: b.random_step(gate), True),
    "sample_actions": (lambda b, gate: b.sample_actions(gate), False),
    "legal_actions": (lambda b, gate: b.legal_actions(gate), False),
    "reseed": (lambda b, gate: b.reseed(gate), False),
}
DRAWING_CALLS = [
    (lambda b: b.step_actions(1, 512), True),
    (lambda b: b.random_step(2), True),
    (lambda b: b.step(1, 0, 0, 0, True, where=False), True),
    (lambda b: b.sample_actions(1), False),
    (lambda b: b.legal_actions(2), False),
    (lambda b: b.reseed(7), False),
    (lambda b: b.copy(), False),
    (lambda b: b.__reduce_ex__(5), False),
]


@pytest.mark.parametrize("holding", DRAWING_HOLDING)
def test_the_flat_action_methods_take_the_boards_as_documented(holding):
    boards = Boards(4, seed=3)
    np.asarray(boards)[:, 3, 3] = 0
    twin = boards.copy()
    hold, exclusive = DRAWING_HOLDING[holding]
    outcomes = outcomes_while_held(lambda gate: hold(boards, gate),
                                   [lambda call=call: call(boards) for call, _ in DRAWING_CALLS])
    assert outcomes == [IN_USE if exclusive or writes else "ok" for _, writes in DRAWING_CALLS]
    if exclusive:
        # Every other call failed and changed nothing: the boards are those of the holder's call alone.
        hold(twin, 1)
        assert bytes(boards) == bytes(twin)
        assert bytes(boards.sample_actions(1)) == bytes(twin.sample_actions(1))
