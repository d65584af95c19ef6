"""The module object: its attributes, re-import, subinterpreters, init failures."""

import sys
import types

import pytest

import quorvels_gym


def test_module_attributes():
    assert quorvels_gym.__name__ == "quorvels_gym"
    assert quorvels_gym.__all__ == ["Quorvels"]
    assert type(quorvels_gym.__all__) is list
    assert quorvels_gym.__doc__ == "A Python module implemented in C++."
    public = {name for name in vars(quorvels_gym) if not name.startswith("__")}
    assert public == {"Quorvels"}


def test_star_import_binds_only_the_class():
    namespace = {}
    exec("from quorvels_gym import *", namespace)
    assert {name for name in namespace if name != "__builtins__"} == {"Quorvels"}
    assert namespace["Quorvels"] is quorvels_gym.Quorvels


def test_reimport_returns_the_identical_module(child):
    result = child("""
        import sys
        import quorvels_gym as first
        for _ in range(3):
            del sys.modules["quorvels_gym"]
            import quorvels_gym
            assert quorvels_gym is first
        assert quorvels_gym.__all__ == ["Quorvels"], quorvels_gym.__all__
        assert quorvels_gym.Quorvels is first.Quorvels
        print("ok")
    """)
    assert (result.returncode, result.stdout) == (0, b"ok\n"), result


SUBINTERPRETER_IMPORT = (
    "import os\n"
    "try:\n"
    "    import quorvels_gym\n"
    "except ImportError as error:\n"
    "    os.write(1, ('ImportError: ' + str(error) + '\\n').encode())\n"
    "else:\n"
    "    os.write(1, b'imported\\n')\n"
)


def test_subinterpreter_is_refused_and_main_keeps_working(child):
    result = child(f"""
        import _testcapi
        import quorvels_gym
        assert _testcapi.run_in_subinterp({SUBINTERPRETER_IMPORT!r}) == 0
        quorvels_gym.Quorvels()
        print("main ok", flush=True)
    """)
    assert result.returncode == 0, result
    assert result.stdout == (
        b"ImportError: quorvels_gym does not support subinterpreters; see the section "
        b'"Subinterpreters" in the quorvels_gym README\n'
        b"main ok\n"
    ), result


def test_readme_has_the_section_the_refusal_points_to():
    from pathlib import Path

    readme = Path(__file__).resolve().parent.parent / "README.md"
    assert "\n### Subinterpreters\n" in readme.read_text(encoding="utf-8")


def test_failed_class_creation_leaves_no_module_and_import_retries(child):
    # Fails one allocation at a time, moving forward, until the class cannot
    # be created; earlier failures are the interpreter's own MemoryErrors.
    result = child("""
        import _imp, importlib.util, sys, _testcapi
        found = importlib.util.find_spec("quorvels_gym")
        outcome = None
        for index in range(400):
            _testcapi.set_nomemory(index, index + 1)
            try:
                _imp.create_dynamic(found)
            except RuntimeError as error:
                _testcapi.remove_mem_hooks()
                outcome = error
                break
            except MemoryError:
                _testcapi.remove_mem_hooks()
                continue
            finally:
                _testcapi.remove_mem_hooks()
            raise SystemExit("imported before the class creation failed")
        assert outcome is not None
        assert str(outcome) == "An error occurred while initializing class Quorvels", outcome
        assert isinstance(outcome.__cause__, (MemoryError, SystemError)), repr(outcome.__cause__)
        assert "quorvels_gym" not in sys.modules
        import quorvels_gym
        assert quorvels_gym.__all__ == ["Quorvels"]
        quorvels_gym.Quorvels()
        print("ok")
    """)
    assert (result.returncode, result.stdout) == (0, b"ok\n"), result


class TestModuleBody:
    """The body runs on any object through the test extension, which has its own class."""

    def test_creates_all_when_missing(self, testext):
        module = types.ModuleType("scratch")
        assert testext.run_module_body(module) is None
        assert module.__all__ == ["Quorvels"]
        assert module.Quorvels.__name__ == "Quorvels"
        assert module.Quorvels is not quorvels_gym.Quorvels

    def test_appends_to_an_existing_list_or_list_subclass(self, testext):
        class Names(list):
            pass

        for existing in (["other"], Names(["other"])):
            module = types.ModuleType("scratch")
            module.__all__ = existing
            testext.run_module_body(module)
            assert module.__all__ is existing
            assert existing == ["other", "Quorvels"]

    @pytest.mark.parametrize("value, qualname", [((), "tuple"), ("Quorvels", "str"), (None, "NoneType")])
    def test_all_that_is_not_a_list(self, testext, value, qualname):
        module = types.ModuleType("scratch")
        module.__all__ = value
        with pytest.raises(TypeError) as caught:
            testext.run_module_body(module)
        assert str(caught.value) == f"'{qualname}' object cannot be converted to 'PyList'"
        assert not hasattr(module, "Quorvels")

    def test_reading_all_fails_with_another_error(self, testext):
        class Hostile:
            def __getattr__(self, name):
                raise KeyError(name)

        with pytest.raises(KeyError) as caught:
            testext.run_module_body(Hostile())
        assert caught.value.args == ("__all__",)

    def test_setting_the_class_attribute_fails(self, testext):
        class ReadOnly:
            __slots__ = ("__all__",)

        target = ReadOnly()
        target.__all__ = []
        with pytest.raises(AttributeError):
            testext.run_module_body(target)
        assert target.__all__ == ["Quorvels"]

    def test_setting_a_new_all_fails(self, testext):
        with pytest.raises(AttributeError):
            testext.run_module_body(object())

    @pytest.mark.testext
    def test_append_failure_is_a_panic(self, child):
        # One allocation fails at a time across the body; the list append
        # among them must come back as PanicError, never as a crash.
        result = child("""
            import _testcapi, types
            import _quorvels_testing as t

            try:
                t.panic("create PanicError before memory runs out")
            except BaseException:
                pass
            t.run_module_body(types.ModuleType("warm"))
            seen = set()
            for index in range(20):
                target = types.ModuleType("scratch")
                target.__all__ = []
                _testcapi.set_nomemory(index, index + 1)
                try:
                    t.run_module_body(target)
                    outcome = "ok"
                except BaseException as error:
                    outcome = type(error).__name__ + ": " + str(error)
                finally:
                    _testcapi.remove_mem_hooks()
                seen.add(outcome)
            for outcome in sorted(seen):
                print(outcome)
        """)
        assert result.returncode == 0, result
        outcomes = set(result.stdout.decode().splitlines())
        assert "PanicError: could not append __name__ to __all__: MemoryError()" in outcomes, result
        assert outcomes <= {
            "ok",
            "MemoryError: ",
            "PanicError: Python API call failed",
            "PanicError: could not append __name__ to __all__: MemoryError()",
        }, result
