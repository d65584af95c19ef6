"""Type checks of the installed quorvels_gym and quorvels_board, run by `make typecheck`.

Run with the interpreter whose environment has quorvels_gym and the checkers
(mypy, basedpyright) installed. Every check runs in an empty temporary
directory, so the checkers can only find the stub package that was installed
with the module, never the copy in the source tree:

- good.py (good_board.py) runs against the installed module, so what the
  checkers accept there is what the runtime accepts;
- mypy --strict accepts good.py (good_board.py) and reports on bad.py
  (bad_board.py) exactly the errors that its "# expect mypy:" comments announce;
- basedpyright does the same with the "# expect pyright:" comments;
- stubtest finds the installed stubs consistent with the runtime modules, and
  does report a deliberately wrong stub (so that its silence means something).

Exits 0 when every check passes, 1 otherwise.
"""

from __future__ import annotations

import collections
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
# (accepted, rejected) snippets per module.
PAIRS = (("good.py", "bad.py"), ("good_board.py", "bad_board.py"))
SNIPPETS = tuple(name for pair in PAIRS for name in pair)
MODULES = ("quorvels_gym", "quorvels_board")
EXPECT = re.compile(r"^\s*# expect (mypy|pyright): (.+)$")
MYPY_LINE = re.compile(r"^(?P<file>[^:]+):(?P<line>\d+): (?P<severity>error|note|warning): (?P<message>.*)$")

# Shown by stubtest for a stub whose `step` makes `grow` keyword-only.
WRONG_STUB = '''\
__all__ = ["Quorvels"]

class Quorvels:
    def help(self) -> None: ...
    def step(self, player: int, row: int, col: int, dir: int, *, grow: bool) -> None: ...
'''
WRONG_STUB_ERROR = 'error: quorvels_gym.Quorvels.step is inconsistent, runtime parameter "grow" is not keyword-only'

Diagnostics = collections.Counter[tuple[int, str]]


def expectations(path: Path) -> dict[str, Diagnostics]:
    """The errors that the "# expect" comments announce, by checker: (line, message) counts."""
    expected: dict[str, Diagnostics] = {"mypy": collections.Counter(), "pyright": collections.Counter()}
    pending: list[tuple[str, str]] = []
    for number, text in enumerate(path.read_text(encoding="utf-8").splitlines(), start=1):
        if match := EXPECT.match(text):
            pending.append((match[1], match[2]))
        elif text.strip() and not text.lstrip().startswith("#") and pending:
            for checker, message in pending:
                expected[checker][(number, message)] += 1
            pending.clear()
    if pending:
        raise SystemExit(f"{path.name}: an expect comment is not followed by code")
    return expected


def run(command: list[str], cwd: Path, extra_env: dict[str, str] | None = None) -> subprocess.CompletedProcess[str]:
    env = {k: v for k, v in os.environ.items() if k not in ("MYPYPATH", "PYTHONPATH")}
    env.update(extra_env or {})
    return subprocess.run(command, cwd=cwd, env=env, capture_output=True, text=True, timeout=600)


def mypy(workdir: Path, snippet: str) -> tuple[int, Diagnostics, list[str]]:
    """mypy --strict on one snippet: exit code, its errors, and any output line it could not parse."""
    proc = run(
        [sys.executable, "-m", "mypy", "--strict", "--no-error-summary", "--no-pretty", "--no-color-output",
         "--show-error-codes", "--cache-dir", str(workdir / ".mypy_cache"), snippet],
        workdir,
    )
    errors: Diagnostics = collections.Counter()
    unparsed = []
    for text in (proc.stdout + proc.stderr).splitlines():
        match = MYPY_LINE.match(text)
        if match is None or match["file"] != snippet:
            unparsed.append(text)
        elif match["severity"] == "error":
            errors[(int(match["line"]), match["message"])] += 1
    return proc.returncode, errors, unparsed


def pyright(workdir: Path) -> tuple[int, dict[str, list[dict]], str]:
    """basedpyright on every snippet: exit code, diagnostics by file name, and stderr."""
    proc = run(
        [sys.executable, "-m", "basedpyright", "--pythonpath", sys.executable, "--outputjson", *SNIPPETS],
        workdir,
    )
    by_file: dict[str, list[dict]] = {name: [] for name in SNIPPETS}
    try:
        report = json.loads(proc.stdout)
    except json.JSONDecodeError:
        return proc.returncode, by_file, proc.stdout + proc.stderr
    for diagnostic in report.get("generalDiagnostics", []):
        by_file.setdefault(Path(diagnostic["file"]).name, []).append(diagnostic)
    return proc.returncode, by_file, proc.stderr


def pyright_errors(diagnostics: list[dict]) -> Diagnostics:
    errors: Diagnostics = collections.Counter()
    for d in diagnostics:
        if d["severity"] == "error":
            first_line = d["message"].splitlines()[0]
            errors[(d["range"]["start"]["line"] + 1, f"{first_line}  [{d.get('rule', '-')}]")] += 1
    return errors


class Report:
    def __init__(self) -> None:
        self.failures = 0

    def check(self, ok: bool, what: str, details: str = "") -> None:
        print(("ok    " if ok else "FAIL  ") + what)
        if not ok:
            self.failures += 1
            if details:
                print("      " + details.rstrip().replace("\n", "\n      "))

    def compare(self, what: str, expected: Diagnostics, actual: Diagnostics) -> None:
        missing = expected - actual
        unexpected = actual - expected
        lines = [f"missing    line {n}: {m}" for n, m in sorted(missing)]
        lines += [f"unexpected line {n}: {m}" for n, m in sorted(unexpected)]
        self.check(not lines, what, "\n".join(lines))


def main() -> int:
    report = Report()
    with tempfile.TemporaryDirectory(prefix="quorvels-typecheck-") as tmp:
        workdir = Path(tmp)
        for name in SNIPPETS:
            shutil.copy(HERE / name, workdir / name)

        code, by_file, stderr = pyright(workdir)
        report.check(code == 1, "basedpyright runs and rejects the bad snippets", f"exit {code}\n{stderr}")
        for good_name, bad_name in PAIRS:
            expected = expectations(HERE / bad_name)
            proc = run([sys.executable, good_name], workdir)
            report.check(proc.returncode == 0, f"{good_name} runs against the installed module",
                         f"exit {proc.returncode}\n{proc.stderr}")

            code, errors, unparsed = mypy(workdir, good_name)
            report.check(code == 0 and not errors and not unparsed, f"mypy --strict accepts {good_name}",
                         f"exit {code}\n" + "\n".join(f"line {n}: {m}" for n, m in sorted(errors)) + "\n".join(unparsed))

            code, errors, unparsed = mypy(workdir, bad_name)
            report.check(code == 1 and not unparsed, f"mypy --strict rejects {bad_name}",
                         f"exit {code}\n" + "\n".join(unparsed))
            report.compare(f"mypy reports exactly the expected errors in {bad_name}", expected["mypy"], errors)

            good = by_file[good_name]
            report.check(not good, f"basedpyright accepts {good_name} without any diagnostic",
                         "\n".join(f"line {d['range']['start']['line'] + 1}: {d['severity']}: {d['message']}"
                                   for d in good))
            report.compare(f"basedpyright reports exactly the expected errors in {bad_name}",
                           expected["pyright"], pyright_errors(by_file[bad_name]))

        stubtest = [sys.executable, "-m", "mypy.stubtest", *MODULES]
        proc = run(stubtest, workdir)
        output = (proc.stdout + proc.stderr).strip()
        report.check(proc.returncode == 0 and output == f"Success: no issues found in {len(MODULES)} modules",
                     "stubtest finds the installed stubs consistent with the modules", output)
        stubtest = [sys.executable, "-m", "mypy.stubtest", "quorvels_gym"]

        wrong = workdir / "wrong-stub"
        wrong.mkdir()
        (wrong / "quorvels_gym.pyi").write_text(WRONG_STUB, encoding="utf-8")
        proc = run(stubtest, workdir, {"MYPYPATH": str(wrong)})
        output = proc.stdout + proc.stderr
        report.check(proc.returncode == 1 and WRONG_STUB_ERROR in output.splitlines(),
                     "stubtest reports a stub that disagrees with the module", output)

    print(f"{report.failures} of the type checks failed" if report.failures else "all type checks passed")
    return 1 if report.failures else 0


if __name__ == "__main__":
    sys.exit(main())
