"""Child: quorvels_board against its numpy references and the memory floor.

    board_child.py time OUT [--blocks B] [--rounds R]
    board_child.py one OUT [--blocks B] [--rounds R]
    board_child.py allocations OUT      (with the malloc counter preloaded)
    board_child.py threads OUT

`one` times each method on a single board with single-value arguments, in
loops, against a bare os.write of 29 bytes to /dev/null. Every other
measurement uses the same batch: 65,536 mid-game boards and one
(n, 5) int64 array of actions, passed as its strided columns (the readers
take its player column). Each timed
call starts from the same position: the boards are reset, untimed, before
every call, so that a move that applied once does not turn into a no-op.
"""

from __future__ import annotations

import argparse
import ctypes
import gc
import itertools
import json
import os
import threading
import time

import numpy as np

import board_reference
import quorvels_board

BOARDS = 65_536
SEED = 14


def position(rng, n: int = BOARDS) -> tuple[np.ndarray, np.ndarray]:
    """Boards with frogs of both colours and lily pads, and moves from own frogs (half of them) in any direction."""
    cells = rng.choice(np.array([0, 1, 2, 3], dtype=np.uint8), size=(n, 8, 8), p=[0.15, 0.15, 0.2, 0.5])
    actions = np.empty((n, 5), dtype=np.int64)
    actions[:, 0] = rng.integers(1, 3, n)
    actions[:, 1:4] = rng.integers(0, 8, (n, 3))
    actions[:, 4] = 0
    planted = np.flatnonzero(rng.random(n) < 0.5)
    cells[planted, actions[planted, 1], actions[planted, 2]] = actions[planted, 0] - 1
    return cells, actions


class Setup:
    def __init__(self) -> None:
        rng = np.random.default_rng(SEED)
        self.start, self.moves = position(rng)
        self.grows = self.moves.copy()
        self.grows[:, 4] = 1
        # Half moves, half grows, in no order a branch could learn.
        self.mixed = self.moves.copy()
        self.mixed[:, 4] = rng.permutation(np.arange(BOARDS) % 2)
        # The memory traffic of a step with int64 columns, 169 bytes a board
        # (cells read and written, five columns read, a status written), as
        # one copy that reads and writes 85 bytes a board.
        self.traffic = np.zeros(BOARDS * 85, dtype=np.uint8)
        self.traffic_copy = np.empty_like(self.traffic)
        self.boards = quorvels_board.Boards(BOARDS)
        self.cells = np.asarray(self.boards)
        self.numpy_cells = self.start.copy()
        self.mask = np.empty((BOARDS, 8, 8, 8), dtype=bool)
        self.statuses = np.empty(BOARDS, dtype=np.int8)
        self.board_copy = np.empty_like(self.start)
        self.mask_copy = np.empty_like(self.mask)
        self.action_mask = np.empty((BOARDS, quorvels_board.ACTIONS), dtype=bool)
        self.keys = np.empty((BOARDS, quorvels_board.ACTIONS), dtype=np.float32)
        self.ids = np.empty(BOARDS, dtype=np.int16)
        self.rng = np.random.default_rng(SEED)
        # The moves as flat ids: the same actions for step_actions as for step.
        self.move_ids = self.moves[:, 1] * 64 + self.moves[:, 2] * 8 + self.moves[:, 3]
        self.planes = np.empty((BOARDS, 4, 8, 8), dtype=np.float32)
        self.numpy_planes = np.empty_like(self.planes)
        self.planes_copy = np.empty_like(self.planes)
        self.counts = np.empty((BOARDS, 4), dtype=np.int32)
        self.numpy_counts = np.empty_like(self.counts)
        self.changeable = np.empty(BOARDS, dtype=bool)
        self.numpy_changeable = np.empty_like(self.changeable)
        self.check()

    def reset(self) -> None:
        np.copyto(self.cells, self.start)
        np.copyto(self.numpy_cells, self.start)

    def check(self) -> None:
        """The module and the references must do the same work on this very batch, or nothing is timed."""
        for actions in (self.moves, self.grows, self.mixed):
            self.reset()
            ours = np.asarray(self.boards.step(*actions.T))
            theirs = board_reference.step(self.numpy_cells, *actions.T)
            if not (np.array_equal(ours, theirs) and np.array_equal(self.cells, self.numpy_cells)):
                raise RuntimeError("quorvels_board and the numpy reference disagree on the benchmark batch")
        self.reset()
        player = self.moves[:, 0]
        self.boards.legal_moves(player, out=self.mask)
        if not np.array_equal(self.mask, board_reference.legal_moves(self.start, player)):
            raise RuntimeError("legal_moves and the numpy reference disagree on the benchmark batch")
        self.boards.legal_actions(player, out=self.action_mask)
        if not np.array_equal(self.action_mask, board_reference.flat_actions(self.mask)):
            raise RuntimeError("legal_actions and legal_moves disagree on the benchmark batch")
        for ids in (board_reference.sample_actions(self.action_mask, self.rng),
                    np.asarray(self.boards.sample_actions(player))):
            if not self.action_mask[np.arange(BOARDS), ids].all():
                raise RuntimeError("a draw of the benchmark is not a legal action")
        statuses = np.asarray(self.boards.step(*self.moves.T)).copy()
        stepped = self.cells.copy()
        self.reset()
        if not (np.array_equal(np.asarray(self.boards.step_actions(player, self.move_ids)), statuses)
                and np.array_equal(self.cells, stepped)):
            raise RuntimeError("step_actions and step disagree on the benchmark batch")
        self.reset()
        self.boards.observe(player, out=self.planes)
        self.boards.counts(out=self.counts)
        self.boards.can_change(player, out=self.changeable)
        if not (np.array_equal(self.planes, board_reference.observe(self.start, player))
                and np.array_equal(self.counts, board_reference.counts(self.start))
                and np.array_equal(self.changeable, board_reference.can_change(self.start, player))):
            raise RuntimeError("observe, counts or can_change and the numpy references disagree on the benchmark batch")

    def calls(self) -> dict:
        """Each timed call; the ones that change boards run on a reset batch."""
        boards, numpy_cells, moves, grows = self.boards, self.numpy_cells, self.moves.T, self.grows.T
        player, mask, mixed = self.moves[:, 0], self.mask, self.mixed.T

        return {
            "step_moves": (lambda: boards.step(*moves), True),
            "numpy_moves": (lambda: board_reference.step(numpy_cells, *moves), True),
            "step_grows": (lambda: boards.step(*grows), True),
            "numpy_grows": (lambda: board_reference.step(numpy_cells, *grows), True),
            "legal_moves": (lambda: boards.legal_moves(player, out=mask), False),
            "numpy_legal_moves": (lambda: board_reference.legal_moves(numpy_cells, player), False),
            "copyto_boards": (lambda: np.copyto(self.board_copy, self.start), False),
            "copyto_mask": (lambda: np.copyto(self.mask_copy, mask), False),
            "legal_actions": (lambda: boards.legal_actions(player, out=self.action_mask), False),
            "step_actions": (lambda: boards.step_actions(player, self.move_ids, out=self.statuses), True),
            "step_int64": (lambda: boards.step(*moves, out=self.statuses), True),
            "sample_actions": (lambda: boards.sample_actions(player, out=self.ids), False),
            "numpy_sample": (lambda: board_reference.sample_actions(self.action_mask, self.rng, self.keys), False),
            "random_step": (lambda: boards.random_step(player, out=self.ids), True),
            "moves_draw_step": (self.moves_draw_step, True),
            "step_mixed": (lambda: boards.step(*mixed), True),
            "copyto_traffic": (lambda: np.copyto(self.traffic_copy, self.traffic), False),
            "observe": (lambda: boards.observe(player, out=self.planes), False),
            "numpy_observe": (lambda: board_reference.observe(numpy_cells, player, out=self.numpy_planes), False),
            "copyto_planes": (lambda: np.copyto(self.planes_copy, self.planes), False),
            "counts": (lambda: boards.counts(out=self.counts), False),
            "numpy_counts": (lambda: board_reference.counts(numpy_cells, out=self.numpy_counts), False),
            "can_change": (lambda: boards.can_change(player, out=self.changeable), False),
            "numpy_can_change": (lambda: board_reference.can_change(numpy_cells, player, out=self.numpy_changeable),
                                 False),
        }

    def moves_draw_step(self) -> None:
        """random_step as a caller writes it without the module's sampler."""
        player = self.moves[:, 0]
        self.boards.legal_moves(player, out=self.mask)
        ids = board_reference.sample_actions(board_reference.flat_actions(self.mask), self.rng, self.keys)
        self.boards.step(player, *board_reference.id_columns(ids), out=self.statuses)


PAIRS = [
    ("step_moves", "numpy_moves"),
    ("step_grows", "numpy_grows"),
    ("legal_moves", "numpy_legal_moves"),
    ("step_moves", "copyto_boards"),
    ("legal_moves", "copyto_mask"),
    ("legal_actions", "legal_moves"),
    ("step_actions", "step_int64"),
    ("sample_actions", "numpy_sample"),
    ("random_step", "moves_draw_step"),
    ("step_mixed", "copyto_traffic"),
    ("observe", "numpy_observe"),
    ("counts", "numpy_counts"),
    ("can_change", "numpy_can_change"),
    ("observe", "copyto_planes"),
    ("counts", "copyto_boards"),
    ("can_change", "copyto_boards"),
]


def timed(setup: Setup, call, resets: bool) -> int:
    if resets:
        setup.reset()
    start = time.perf_counter_ns()
    call()
    return time.perf_counter_ns() - start


def measure_time(out: str, blocks: int, rounds: int) -> None:
    """Per pair and block, the best nanoseconds per call of both sides, in interleaved rounds."""
    setup = Setup()
    calls = setup.calls()
    for call, resets in calls.values():  # warm up: first-touch pages, numpy's caches
        for _ in range(3):
            timed(setup, call, resets)
    result = {}
    gc.disable()
    for first, second in PAIRS:
        per_block = []
        for _ in range(blocks):
            best = {first: float("inf"), second: float("inf")}
            for round_number in range(rounds):
                for key in (first, second) if round_number % 2 == 0 else (second, first):
                    best[key] = min(best[key], timed(setup, *calls[key]))
            per_block.append({"call": best[first], "reference": best[second]})
        result[f"{first}/{second}"] = per_block
    gc.enable()
    with open(out, "w") as file:
        json.dump({"boards": BOARDS, "pairs": result}, file)


ONE_BOARD_LOOP = 2000


def measure_one_board(out: str, blocks: int, rounds: int) -> None:
    """Per method and block, the best nanoseconds per call of the method on one
    board and of the os.write, over loops of ONE_BOARD_LOOP calls in
    interleaved rounds."""
    boards = quorvels_board.Boards(1)
    np.asarray(boards)[0, 3, 3] = 0
    null = os.open(os.devnull, os.O_WRONLY)
    line = b"x" * 28 + b"\n"
    write = os.write
    repeat = itertools.repeat

    def loop_of(call):
        def loop():
            for _ in repeat(None, ONE_BOARD_LOOP):
                call()
        return loop

    reference = loop_of(lambda: write(null, line))
    calls = {
        "step": loop_of(lambda: boards.step(1, 3, 3, 0, False)),
        "legal_moves": loop_of(lambda: boards.legal_moves(1)),
        "legal_actions": loop_of(lambda: boards.legal_actions(1)),
        "step_actions": loop_of(lambda: boards.step_actions(1, 512)),
        "sample_actions": loop_of(lambda: boards.sample_actions(1)),
        "random_step": loop_of(lambda: boards.random_step(1)),
        "observe": loop_of(lambda: boards.observe(1)),
        "counts": loop_of(lambda: boards.counts()),
        "can_change": loop_of(lambda: boards.can_change(1)),
    }

    def timed_loop(loop) -> float:
        start = time.perf_counter_ns()
        loop()
        return (time.perf_counter_ns() - start) / ONE_BOARD_LOOP

    for loop in [reference, *calls.values()]:
        loop()
    result = {}
    gc.disable()
    for name, loop in calls.items():
        per_block = []
        for _ in range(blocks):
            best = {"call": float("inf"), "reference": float("inf")}
            for round_number in range(rounds):
                order = (("call", loop), ("reference", reference))
                for key, timed_one in order if round_number % 2 == 0 else order[::-1]:
                    best[key] = min(best[key], timed_loop(timed_one))
            per_block.append(best)
        result[f"{name}/os_write"] = per_block
    gc.enable()
    os.close(null)
    with open(out, "w") as file:
        json.dump({"pairs": result}, file)


def measure_allocations(out: str) -> None:
    """Heap allocations per call, at two loop lengths, less the empty loop.

    numpy allocates each time it exports a buffer (counted here too, as a
    memoryview of an array against one of a bytearray), so the module's own
    count is taken with memoryviews of the same arrays as arguments, whose
    export allocates nothing; the calls with the arrays themselves are
    counted beside it.
    """
    counter = ctypes.CDLL(None).quorvels_heap_allocations
    counter.restype = ctypes.c_ulonglong
    setup = Setup()
    boards, statuses, mask = setup.boards, setup.statuses, setup.mask
    player, row, col, dir, grow = setup.moves.T
    player_view, row_view, col_view, dir_view, grow_view = (memoryview(column) for column in setup.moves.T)
    statuses_view, mask_view = memoryview(statuses), memoryview(mask)
    plain = bytearray(8)
    repeat = itertools.repeat

    def empty(n):
        for _ in repeat(None, n):
            pass

    def step_out_views(n):
        for _ in repeat(None, n):
            boards.step(player_view, row_view, col_view, dir_view, grow_view, out=statuses_view)

    def step_out_scalars(n):
        for _ in repeat(None, n):
            boards.step(1, 3, 3, 0, False, out=statuses_view)

    def step_out_arrays(n):
        for _ in repeat(None, n):
            boards.step(player, row, col, dir, grow, out=statuses)

    def step_new_views(n):
        for _ in repeat(None, n):
            boards.step(player_view, row_view, col_view, dir_view, grow_view)

    def legal_out_views(n):
        for _ in repeat(None, n):
            boards.legal_moves(player_view, out=mask_view)

    def legal_out_arrays(n):
        for _ in repeat(None, n):
            boards.legal_moves(player, out=mask)

    planes_view, counts_view, changeable_view = (memoryview(a) for a in (setup.planes, setup.counts, setup.changeable))

    def readers_out_views(n):
        for _ in repeat(None, n):
            boards.observe(player_view, out=planes_view)
            boards.counts(out=counts_view)
            boards.can_change(player_view, out=changeable_view)

    def export_numpy(n):
        for _ in repeat(None, n):
            memoryview(player)

    def export_bytearray(n):
        for _ in repeat(None, n):
            memoryview(plain)

    loops = {"empty": empty, "step_out_views": step_out_views, "step_out_scalars": step_out_scalars,
             "step_out_arrays": step_out_arrays, "step_new_views": step_new_views,
             "legal_out_views": legal_out_views, "legal_out_arrays": legal_out_arrays,
             "readers_out_views": readers_out_views,
             "export_numpy": export_numpy, "export_bytearray": export_bytearray}
    short, long = 50, 250
    counts = {}
    for key, loop in loops.items():
        loop(10)
        before = counter()
        loop(short)
        middle = counter()
        loop(long)
        counts[key] = ((counter() - middle) - (middle - before)) / (long - short)
    result = {key: counts[key] - counts["empty"] for key in loops if key != "empty"}
    result["numpy_export"] = counts["export_numpy"] - counts["export_bytearray"]
    with open(out, "w") as file:
        json.dump(result, file)


def _thread_rates(counts, size_of, calls_of, work_of, repeats: int) -> dict:
    """Boards per second with each number of threads, each working on its own
    Boards of size_of(threads) boards, calls_of(threads) calls each (work_of
    gives a thread's call)."""
    result = {}
    for threads in counts:
        size, calls = size_of(threads), calls_of(threads)
        cells, moves = position(np.random.default_rng(SEED), size)
        own = []
        for i in range(threads):
            boards = quorvels_board.Boards(size, seed=i)
            np.copyto(np.asarray(boards), cells)
            own.append(boards)
        best = float("inf")
        for _ in range(repeats):
            barrier = threading.Barrier(threads + 1)

            def work(boards):
                call = work_of(boards, cells, moves)
                barrier.wait()
                for _ in range(calls):
                    call()

            workers = [threading.Thread(target=work, args=(boards,)) for boards in own]
            for worker in workers:
                worker.start()
            barrier.wait()
            start = time.perf_counter_ns()
            for worker in workers:
                worker.join()
            best = min(best, time.perf_counter_ns() - start)
        seconds = best / 1e9
        result[str(threads)] = {"seconds": seconds, "boards_per_second": threads * calls * size / seconds}
    return result


def measure_threads(out: str, calls_per_thread: int = 150, repeats: int = 3) -> None:
    """Boards stepped per second by 1, 2 and 4 threads (moves), each with its own
    Boards of 65,536 and with 2**20 boards in all split between them; beside
    the split, the machine's own scaling on the same traffic: each thread
    copying 85 bytes a board of its share (numpy.copyto, which releases the
    interpreter lock), so reading and writing the 169 bytes a move moves; and
    boards per second of 1, 2, 4 and 8 threads calling random_step."""

    def stepping(boards, cells, moves):
        columns = moves.T
        return lambda: boards.step(*columns)

    def copying(boards, cells, moves):
        source = np.zeros(len(boards) * 85, dtype=np.uint8)
        target = np.empty_like(source)
        return lambda: np.copyto(target, source)

    def random_stepping(boards, cells, moves):
        ids = np.empty(len(boards), np.int16)
        # Boards fill up as they are played: start again every 40 calls.
        turns = itertools.cycle(range(40))

        def call():
            if next(turns) == 0:
                np.copyto(np.asarray(boards), cells)
            boards.random_step(1, out=ids)
        return call

    result = {
        "step": _thread_rates((1, 2, 4), lambda _: BOARDS, lambda _: calls_per_thread, stepping, repeats),
        "split": _thread_rates((1, 2, 4), lambda threads: (1 << 20) // threads, lambda threads: 10 * threads,
                               stepping, repeats),
        "split_copy": _thread_rates((1, 2, 4), lambda threads: (1 << 20) // threads, lambda threads: 10 * threads,
                                    copying, repeats),
        "random_step": _thread_rates((1, 2, 4, 8), lambda _: BOARDS, lambda _: calls_per_thread // 3,
                                     random_stepping, repeats),
    }
    with open(out, "w") as file:
        json.dump(result, file)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("what", choices=["time", "one", "allocations", "threads"])
    parser.add_argument("out")
    parser.add_argument("--blocks", type=int, default=9)
    parser.add_argument("--rounds", type=int, default=5, help="rounds per block")
    options = parser.parse_args()
    if options.what == "time":
        measure_time(options.out, options.blocks, options.rounds)
    elif options.what == "one":
        measure_one_board(options.out, options.blocks, options.rounds)
    elif options.what == "allocations":
        measure_allocations(options.out)
    else:
        measure_threads(options.out)


if __name__ == "__main__":
    main()
