"""Checks the distributions that `make dist` built into DIST (default: dist/).

`python -m build` makes the sdist first and then builds the wheel from the
unpacked sdist, so a wheel that builds at all proves that the sdist holds what
the build needs. `make dist` then hands that wheel to `auditwheel repair` and
leaves in DIST the sdist and the repaired wheel, the two files a release
uploads. This script checks:

- the sdist holds the build files, every source file under cmake/ and src/,
  the demo under examples/, the documentation under docs/ and the test suite
  under tests/ with the agents' loader it uses (tools/agents.py), and nothing
  else (no development tooling);
- the wheel carries a manylinux platform tag, in its name and in its WHEEL
  file, and `auditwheel show` finds it consistent with that tag; it holds the
  two extension modules for this interpreter, the process-state library that
  they load (in quorvels_gym.libs/, a folder no import can name), their stub
  packages, the quorvels_env package and the metadata, and nothing else (no
  library grafted in); its stubs are those in src/; its extensions were built
  with asserts off and find the library through their run path;
- the metadata: name, version, Python requirement, licence, classifiers,
  extras, readme, and no URL of any kind;
- `twine check --strict` passes both files;
- the release builds that cibuildwheel selects are CPython 3.12 and 3.13 on
  manylinux x86_64 and aarch64, nothing else;
- installed with its test extras into a fresh virtual environment, the wheel's
  module passes the tests that need no private test extension
  (`pytest -m "not testext and not tooling"`) and the type checks of tests/typing.

Run it with the interpreter that built the distributions, from an environment
that has auditwheel, twine and cibuildwheel (and patchelf on PATH for the
repair). Exits 0 when every check passes, 1 otherwise.
"""

from __future__ import annotations

import email.parser
import io
import os
import re
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import tomllib
import zipfile
from pathlib import Path

from elftools.elf.elffile import ELFFile

ROOT = Path(__file__).resolve().parent.parent
BUILD_FILES = {"PKG-INFO", "pyproject.toml", "LICENSE", "README.md", "CHANGELOG.md", "CMakeLists.txt",
               "tools/agents.py"}
SOURCE_DIRS = ("cmake", "src", "examples", "docs", "tests")
STUB = "quorvels_gym-stubs/__init__.pyi"
BOARD_STUB = "quorvels_board-stubs/__init__.pyi"
PROCESS_STATE_LIBRARY = "quorvels_gym.libs/libquorvels_process_state.so"
RELEASE_BUILDS = ["cp312-manylinux_x86_64", "cp313-manylinux_x86_64", "cp312-manylinux_aarch64", "cp313-manylinux_aarch64"]
MANYLINUX_TAG = re.compile(r"manylinux_\d+_\d+_" + re.escape(sysconfig.get_platform().split("-", 1)[1]))


class Report:
    def __init__(self) -> None:
        self.failures = 0

    def check(self, ok: bool, what: str, details: str = "") -> bool:
        print(("ok    " if ok else "FAIL  ") + what, flush=True)
        if not ok:
            self.failures += 1
            if details:
                print("      " + details.rstrip().replace("\n", "\n      "), flush=True)
        return ok

    def same_names(self, what: str, expected: set[str], actual: set[str]) -> None:
        lines = [f"missing    {name}" for name in sorted(expected - actual)]
        lines += [f"unexpected {name}" for name in sorted(actual - expected)]
        self.check(not lines, what, "\n".join(lines))


def source_files() -> set[str]:
    """Files under SOURCE_DIRS that git tracks or would track (not ignored)."""
    listing = subprocess.run(
        ["git", "-C", str(ROOT), "ls-files", "--cached", "--others", "--exclude-standard", "--", *SOURCE_DIRS],
        check=True, capture_output=True, text=True,
    ).stdout
    return {name for name in listing.splitlines() if (ROOT / name).is_file()}


def check_sdist(report: Report, sdist: Path, version: str) -> None:
    prefix = f"quorvels_gym-{version}/"
    with tarfile.open(sdist) as archive:
        names = {m.name for m in archive.getmembers() if m.isfile()}
    outside = sorted(n for n in names if not n.startswith(prefix))
    report.check(not outside, f"every sdist member lies under {prefix}", "\n".join(outside))
    report.same_names("the sdist holds the build files, the sources, docs and tests, nothing else",
                      BUILD_FILES | source_files(), {n.removeprefix(prefix) for n in names})


def check_wheel(report: Report, wheel: Path, version: str) -> None:
    dist_info = f"quorvels_gym-{version}.dist-info"
    extensions = [name + sysconfig.get_config_var("EXT_SUFFIX") for name in ("quorvels_gym", "quorvels_board")]
    expected = {
        *extensions,
        PROCESS_STATE_LIBRARY,
        STUB,
        BOARD_STUB,
        f"{dist_info}/METADATA",
        f"{dist_info}/WHEEL",
        f"{dist_info}/RECORD",
        f"{dist_info}/licenses/LICENSE",
        *(path.relative_to(ROOT / "src").as_posix() for path in sorted((ROOT / "src" / "quorvels_env").iterdir())
          if path.suffix == ".py" or path.name == "py.typed"),
    }
    python_tag = f"cp{sys.version_info[0]}{sys.version_info[1]}"
    name_tags = wheel.name.removesuffix(".whl").split("-")[2:]
    platforms = name_tags[2].split(".") if len(name_tags) == 3 else []
    report.check(name_tags[:2] == [python_tag, python_tag] and bool(platforms)
                 and all(MANYLINUX_TAG.fullmatch(p) for p in platforms),
                 f"the wheel's name carries {python_tag} and manylinux platform tags only: {wheel.name}")
    with zipfile.ZipFile(wheel) as archive:
        names = {n for n in archive.namelist() if not n.endswith("/")}
        report.same_names("the wheel holds the extensions, the process-state library, their stub packages, the "
                          "quorvels_env package and the metadata, nothing else", expected, names)
        for stub in (STUB, BOARD_STUB):
            if stub in names:
                report.check(archive.read(stub) == (ROOT / "src" / stub).read_bytes(), "the wheel's stub is src/" + stub)
        if f"{dist_info}/WHEEL" in names:
            wheel_info = email.parser.Parser().parsestr(archive.read(f"{dist_info}/WHEEL").decode("utf-8"))
            expected_tags = sorted(f"{python_tag}-{python_tag}-{p}" for p in platforms)
            report.check(sorted(wheel_info.get_all("Tag") or []) == expected_tags,
                         "the WHEEL file lists the tags of the wheel's name", f"found {wheel_info.get_all('Tag')}")
        if f"{dist_info}/METADATA" in names:
            check_metadata(report, archive.read(f"{dist_info}/METADATA").decode("utf-8"), version)
        for extension in extensions:
            if extension in names:
                with archive.open(extension) as binary:
                    check_extension(report, extension, ELFFile(io.BytesIO(binary.read())))
    check_auditwheel_verdict(report, wheel, platforms)


def check_extension(report: Report, name: str, elf: ELFFile) -> None:
    dynsym = elf.get_section_by_name(".dynsym")
    undefined = {symbol.name for symbol in dynsym.iter_symbols() if symbol["st_shndx"] == "SHN_UNDEF"}
    # An assert that survives the build calls the C library's assertion handler.
    report.check("__assert_fail" not in undefined, f"{name} was built with asserts off", "it imports __assert_fail")
    dynamic = elf.get_section_by_name(".dynamic")
    needed = [tag.needed for tag in dynamic.iter_tags() if tag.entry.d_tag == "DT_NEEDED"]
    run_paths = [tag.runpath if tag.entry.d_tag == "DT_RUNPATH" else tag.rpath
                 for tag in dynamic.iter_tags() if tag.entry.d_tag in ("DT_RUNPATH", "DT_RPATH")]
    library_folder, library = PROCESS_STATE_LIBRARY.split("/")
    report.check(library in needed and run_paths == [f"$ORIGIN/{library_folder}"],
                 f"{name} loads {library} from $ORIGIN/{library_folder}",
                 f"needs {needed}, run paths {run_paths}")


def check_auditwheel_verdict(report: Report, wheel: Path, platforms: list[str]) -> None:
    show = subprocess.run([sys.executable, "-m", "auditwheel", "show", str(wheel)], capture_output=True, text=True)
    # auditwheel wraps its sentences to the terminal; the verdict is the first one.
    text = " ".join(show.stdout.split())
    verdict = re.match(r'(\S+\.whl is consistent with the following platform tag: "([^"]+)"\.)', text)
    if report.check(show.returncode == 0 and verdict is not None, "auditwheel show gives a verdict",
                    f"exit {show.returncode}\n{show.stdout}{show.stderr}"):
        print("      " + verdict[1], flush=True)
        report.check(verdict[2] in platforms and MANYLINUX_TAG.fullmatch(verdict[2]) is not None,
                     f"auditwheel show finds the wheel consistent with one of its tags, {verdict[2]}")


def check_twine(report: Report, files: list[Path]) -> None:
    result = subprocess.run([sys.executable, "-m", "twine", "--no-color", "check", "--strict", *map(str, files)],
                            capture_output=True, text=True)
    report.check(result.returncode == 0, "twine check --strict passes the sdist and the wheel",
                 result.stdout + result.stderr)


def check_release_builds(report: Report) -> None:
    """The builds that cibuildwheel selects from pyproject.toml, which it can list without any container."""
    result = subprocess.run(
        [sys.executable, "-m", "cibuildwheel", "--print-build-identifiers", "--platform", "linux", str(ROOT)],
        cwd=ROOT, capture_output=True, text=True,
    )
    builds = result.stdout.split()
    report.check(result.returncode == 0 and builds == RELEASE_BUILDS,
                 "cibuildwheel selects " + ", ".join(RELEASE_BUILDS),
                 f"exit {result.returncode}, found {builds}\n{result.stderr}")


def check_metadata(report: Report, text: str, version: str) -> None:
    metadata = email.parser.Parser().parsestr(text)
    fields = {
        "Name": "quorvels_gym",
        "Version": version,
        "Requires-Python": ">=3.12",
        "License-Expression": "MIT",
        "License-File": "LICENSE",
        "Description-Content-Type": "text/markdown",
    }
    for field, value in fields.items():
        report.check(metadata.get_all(field) == [value], f"metadata {field}: {value}",
                     f"found {metadata.get_all(field)}")
    classifiers = tomllib.loads((ROOT / "pyproject.toml").read_text(encoding="utf-8"))["project"]["classifiers"]
    report.check(metadata.get_all("Classifier") == classifiers and "Typing :: Typed" in classifiers,
                 "metadata classifiers: those of pyproject.toml, Typing :: Typed among them",
                 f"found {metadata.get_all('Classifier')}")
    # The project has no public home yet, so it names none.
    urls = {field: metadata.get_all(field) for field in ("Home-page", "Download-URL", "Project-URL")}
    report.check(not any(urls.values()), "metadata names no URL", f"found {urls}")
    extras = set(metadata.get_all("Provides-Extra") or [])
    expected_extras = {"test", "bench", "gymnasium", "pettingzoo", "ray", "sb3", "train"}
    report.check(extras == expected_extras, "metadata extras: " + ", ".join(sorted(expected_extras)),
                 f"found {sorted(extras)}")
    plain = [r for r in metadata.get_all("Requires-Dist") or [] if "extra ==" not in r]
    report.check(plain == ["numpy>=1.26"], "metadata: numpy is the one requirement outside the extras", f"found {plain}")
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    report.check(metadata.get_payload().strip() == readme.strip(), "metadata description is README.md")


def check_installed(report: Report, wheel: Path) -> None:
    """Installs the wheel with its test extras into a fresh venv and tests it there."""
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "QUORVELS_TESTEXT_DIR", "MYPYPATH")}
    with tempfile.TemporaryDirectory(prefix="quorvels-dist-") as tmp:
        work = Path(tmp)
        venv_python = work / "venv" / "bin" / "python"
        step = subprocess.run([sys.executable, "-m", "venv", str(work / "venv")], env=env)
        if not report.check(step.returncode == 0, "a fresh virtual environment is made"):
            return
        step = subprocess.run([str(venv_python), "-m", "pip", "install", "--quiet", f"{wheel}[test]"], env=env)
        if not report.check(step.returncode == 0, f"{wheel.name} installs with its test extras"):
            return
        where = subprocess.run(
            [str(venv_python), "-c", "import quorvels_gym; print(quorvels_gym.__file__)"],
            cwd=work, env=env, capture_output=True, text=True,
        )
        module_file = Path(where.stdout.strip()).resolve() if where.returncode == 0 else None
        report.check(module_file is not None and (work / "venv").resolve() in module_file.parents,
                     "quorvels_gym is imported from the fresh environment", where.stdout + where.stderr)
        # rootdir stays the clone (its pytest settings apply); the clone itself is not on sys.path.
        tests = subprocess.run(
            [str(venv_python), "-m", "pytest", "-m", "not testext and not tooling", "-p", "no:cacheprovider", str(ROOT / "tests")],
            cwd=work, env=env,
        )
        report.check(tests.returncode == 0, "the tests that need no test extension pass against the wheel",
                     f"pytest exit {tests.returncode}")
        types = subprocess.run([str(venv_python), str(ROOT / "tests" / "typing" / "check_types.py")], cwd=work, env=env)
        report.check(types.returncode == 0, "the type checks pass against the wheel")


def main() -> int:
    dist = Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "dist").resolve()
    version = tomllib.loads((ROOT / "pyproject.toml").read_text(encoding="utf-8"))["project"]["version"]
    report = Report()
    sdists = sorted(dist.glob("*.tar.gz"))
    wheels = sorted(dist.glob("*.whl"))
    expected_sdist = dist / f"quorvels_gym-{version}.tar.gz"
    if report.check(sdists == [expected_sdist], f"{dist} holds one sdist, {expected_sdist.name}",
                    f"found {[p.name for p in sdists]}"):
        check_sdist(report, expected_sdist, version)
    if report.check(len(wheels) == 1 and wheels[0].name.startswith(f"quorvels_gym-{version}-"),
                    f"{dist} holds one wheel of version {version}", f"found {[p.name for p in wheels]}"):
        check_wheel(report, wheels[0], version)
        check_twine(report, [*sdists, *wheels])
        check_installed(report, wheels[0])
    check_release_builds(report)
    print(f"{report.failures} of the distribution checks failed" if report.failures
          else "all distribution checks passed", flush=True)
    return 1 if report.failures else 0


if __name__ == "__main__":
    sys.exit(main())
