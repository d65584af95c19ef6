"""One seeded game, random against random, shown as text and written as a PNG strip of frames.

    python examples/render_game.py [--seed 3] [--png docs/images/game.png]

Uses the one-game env's pictures (`render_mode="rgb_array"`); the PNG is
written with zlib alone, so numpy is all this needs.
"""

from __future__ import annotations

import argparse
import struct
import zlib

import numpy as np

from quorvels_env import BatchGame
from quorvels_env import render as pictures


def write_png(path: str, image: np.ndarray) -> None:
    height, width, _ = image.shape
    rows = b"".join(b"\x00" + image[y].tobytes() for y in range(height))

    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    with open(path, "wb") as file:
        file.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9))
                   + chunk(b"IEND", b""))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", type=int, default=3)
    parser.add_argument("--every", type=int, default=6, help="plies between the frames of the strip")
    parser.add_argument("--png", default="")
    args = parser.parse_args()
    game = BatchGame(1, opponent=None, autoreset_mode="Disabled", seed=args.seed)
    game.reset(seed=args.seed)
    frames = [pictures.rgb(game.cells[0])]
    print(game.render(0))
    while True:
        action = np.asarray(game.boards.sample_actions(game.to_move), dtype=np.int64)
        game.step(action)
        ended = bool(game.terminated[0] or game.truncated[0])
        if ended or game.plies[0] % args.every == 0:
            print()
            print(game.render(0))
            frames.append(pictures.rgb(game.cells[0]))
        if ended:
            break
    outcome = {1: "red wins", -1: "blue wins", 0: "a draw"}[int(game.outcome[0])]
    print(f"\n{'terminated' if game.terminated[0] else 'truncated'} after {int(game.plies[0])} plies: {outcome}")
    if args.png:
        gap = np.full((frames[0].shape[0], 8, 3), 255, dtype=np.uint8)
        strip = np.concatenate([part for frame in frames for part in (frame, gap)][:-1], axis=1)
        write_png(args.png, strip)


if __name__ == "__main__":
    main()
