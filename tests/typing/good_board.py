"""Correct uses of quorvels_board: every type checker must accept this file."""

import copy
import pickle

import numpy as np
import numpy.typing as npt

import quorvels_board
from quorvels_board import BLUE_FROG, DIRECTIONS, EMPTY, LILY_PAD, RED_FROG, Boards

boards: quorvels_board.Boards = Boards(1024)
same = Boards(n=2)
count: int = len(boards)
cells: npt.NDArray[np.uint8] = np.asarray(boards)
cells[:, 3, 3] = RED_FROG
actions = np.zeros((1024, 5), np.int64)
status: memoryview = boards.step(actions[:, 0], actions[:, 1], actions[:, 2], actions[:, 3], actions[:, 4])
_ = boards.step(1, 3, 3, 0, False)
_ = boards.step(player=2, row=0, col=0, dir=7, grow=np.ones(1024, bool))
out = np.empty(1024, np.int8)
filled: npt.NDArray[np.int8] = boards.step(1, 0, 0, 0, True, out=out)
masks: memoryview = boards.legal_moves(1)
mask_out = np.empty((1024, 8, 8, 8), bool)
same_out: npt.NDArray[np.bool_] = boards.legal_moves(np.full(1024, 2), out=mask_out)
text: str = boards.render() + boards.render(3) + boards.render(i=-1)
twins: list[Boards] = [boards.copy(), copy.copy(boards), copy.deepcopy(boards), pickle.loads(pickle.dumps(boards))]
codes: tuple[int, int, int, int] = (RED_FROG, BLUE_FROG, LILY_PAD, EMPTY)
offsets: tuple[tuple[int, int], ...] = DIRECTIONS
row_offset, col_offset = DIRECTIONS[0]
exported: list[str] = quorvels_board.__all__
view = memoryview(boards)
_ = boards.step(np.int64(1), np.uint8(3), 3, 0, np.True_)
rendered: str = Boards(np.int32(3)).render(np.int64(2))
planes: memoryview = boards.observe(1)
plane_out = np.empty((1024, 4, 8, 8), np.float32)
same_planes: npt.NDArray[np.float32] = boards.observe(np.full(1024, 2), out=plane_out)
byte_planes: npt.NDArray[np.uint8] = boards.observe(player=2, out=np.empty((1024, 4, 8, 8), np.uint8))
counted: memoryview = boards.counts()
count_out: npt.NDArray[np.int32] = boards.counts(out=np.empty((1024, 4), np.int32))
changeable: memoryview = boards.can_change(np.int8(1))
change_out: npt.NDArray[np.bool_] = boards.can_change(2, out=np.empty(1024, bool))
seeded = Boards(1024, seed=7)
seeded.reseed()
seeded.reseed(2**64 - 1)
flat: memoryview = seeded.legal_actions(1)
flat_out: npt.NDArray[np.bool_] = seeded.legal_actions(np.full(1024, 2), out=np.empty((1024, quorvels_board.ACTIONS), bool))
drawn: memoryview = seeded.sample_actions(1, where=np.ones(1024, bool))
drawn_out: npt.NDArray[np.int16] = seeded.random_step(2, out=np.empty(1024, np.int16))
stepped: memoryview = seeded.step_actions(1, np.asarray(drawn), where=True)
_ = seeded.step(1, 0, 0, 0, True, where=np.zeros(1024, bool))
ids: tuple[int, int, int] = (quorvels_board.GROW, quorvels_board.BAD_ACTION, quorvels_board.SKIPPED)
games = quorvels_board.Games(8, frogs=3, opponent=None, autoreset_mode="SameStep", obs_dtype="uint8", seed=1)
first_obs, first_mask = games.reset(seed=2, where=np.array([0, 3]))
stepped_games = games.step(np.full(8, quorvels_board.GROW), rewards=np.empty(8))
one = quorvels_board.Games(opponent=lambda obs, mask: np.zeros(len(obs), np.int64))
one_start = one.reset()
reward, ended, cut, outcome = one.play(512, obs=np.empty((4, 8, 8), np.float32))
game_copies: list[quorvels_board.Games] = [games.copy(), copy.copy(games), pickle.loads(pickle.dumps(games))]
sides: memoryview = games.to_move
