# Type information for the quorvels_gym extension module. Installed as a
# stub-only package beside the extension, since type checkers do not look
# for a bare quorvels_gym.pyi next to a top-level extension module.
from typing import SupportsIndex, final

__all__ = ["Quorvels"]

@final
class Quorvels:
    """One board of the frog and lily-pad game: an 8 x 8 grid, empty when new."""

    def __new__(cls) -> Quorvels: ...
    def help(self) -> None:
        """Writes the help text (in Chinese) to standard output."""

    # The runtime takes any integer through __index__ (numpy integers too), but
    # only a real bool for grow.
    def step(
        self, player: SupportsIndex, row: SupportsIndex, col: SupportsIndex, dir: SupportsIndex, grow: bool
    ) -> None:
        """Applies one action for one player and writes its elapsed time to standard output.

        player: 1 red, 2 blue. row, col: 0 to 7, the frog to move. dir: 0 to 7,
        the direction of the move. grow: True grows lily pads around all of the
        player's frogs and ignores row, col and dir (which must still be in range).
        """
