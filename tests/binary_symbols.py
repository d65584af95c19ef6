"""The dynamic symbols of a built extension module: those it takes from the
libraries it loads and those it exports."""

from __future__ import annotations

import re
import subprocess

# The C library's handler of a failed assert: a binary that imports it was
# compiled with its asserts in.
ASSERT_HANDLER = "__assert_fail"


def imported_symbols(path: str) -> set[str]:
    """Names of the undefined dynamic symbols of the shared object at `path`, without versions."""
    listing = subprocess.run(
        ["nm", "--dynamic", "--undefined-only", "--format=posix", path],
        check=True, capture_output=True, text=True,
    ).stdout
    return {line.split()[0].split("@")[0] for line in listing.splitlines() if line.strip()}


def exported_symbols(path: str, demangle: bool = False) -> list[str]:
    """Names of the defined dynamic symbols of the shared object at `path`, in nm's order;
    C++ names demangled with `demangle`."""
    listing = subprocess.run(
        ["nm", "--dynamic", "--defined-only", "--extern-only", "--format=posix", *(["--demangle"] * demangle), path],
        check=True, capture_output=True, text=True,
    ).stdout
    # Each line is "name type value [size]"; a demangled name may hold spaces.
    lines = [line for line in listing.splitlines() if line.strip()]
    return [re.fullmatch(r"(.+) [A-Za-z] [0-9a-f]+(?: [0-9a-f]+)?", line)[1] for line in lines]
