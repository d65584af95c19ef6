"""Instructions per call of one loop body, function by function (callgrind).

    python benchmarks/profile.py BODY [--module-dir DIR] [--top N]

Runs run_loop.py under callgrind at two loop lengths and prints, for each
function, the difference of its own (exclusive) instruction count divided by
the extra iterations: start-up, imports and warm-up cancel out, so what is
left is the cost of one call of BODY. Build the module with -g (see
docs/benchmarks.md) and pass its build directory as --module-dir to see the
module's inlined parts by source file.
"""

from __future__ import annotations

import argparse
import os
import re
import subprocess
import sys
import tempfile
from collections import defaultdict

HERE = os.path.dirname(os.path.abspath(__file__))
LENGTHS = (2000, 22000)
LINE = re.compile(r"^\s*(?P<count>[\d,]+) \(\s*[\d.]+%\)\s+(?P<name>\S.*)$")


def own_costs(path: str) -> dict[str, int]:
    """Exclusive instruction count per file:function from callgrind_annotate."""
    text = subprocess.run(["callgrind_annotate", "--threshold=100", "--inclusive=no", "--auto=no", path],
                          capture_output=True, text=True, check=True).stdout
    costs: dict[str, int] = defaultdict(int)
    started = False
    for line in text.splitlines():
        if "file:function" in line:
            started = True
            continue
        match = LINE.match(line)
        if started and match:
            costs[match["name"].split(" [", 1)[0]] += int(match["count"].replace(",", ""))
    return costs


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("body")
    parser.add_argument("--module-dir", help="directory to put first on PYTHONPATH (a build with symbols)")
    parser.add_argument("--top", type=int, default=30)
    options = parser.parse_args()
    env = dict(os.environ, PYTHONHASHSEED="0")
    if options.module_dir:
        env["PYTHONPATH"] = os.pathsep.join(p for p in (os.path.abspath(options.module_dir), env.get("PYTHONPATH"))
                                            if p)
    with tempfile.TemporaryDirectory(prefix="quorvels-profile-") as workdir:
        runs = []
        for n in LENGTHS:
            out = os.path.join(workdir, f"callgrind.{n}")
            subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", sys.executable,
                            "run_loop.py", options.body, str(n)], cwd=HERE, env=env, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            runs.append(own_costs(out))
    extra = LENGTHS[1] - LENGTHS[0]
    per_call = {name: (runs[1].get(name, 0) - runs[0].get(name, 0)) / extra for name in runs[0].keys() | runs[1].keys()}
    total = sum(per_call.values())
    print(f"{options.body}: {total:.0f} instructions per iteration (loop included)")
    for name, cost in sorted(per_call.items(), key=lambda item: -item[1])[:options.top]:
        if cost >= 0.5:
            print(f"{cost:8.1f}  {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
