"""The call envelope: panics, foreign C++ exceptions, prepared failures, message texts."""

import signal

import pytest

import quorvels_gym

from argument_objects import Unprintable

NOTE = b"note: run with `QUORVELS_BACKTRACE=1` environment variable to display a backtrace\n"


def catch(function, *args):
    try:
        function(*args)
    except BaseException as error:  # noqa: BLE001 - PanicError is a BaseException
        return error
    raise AssertionError("no exception raised")


class TestPanicError:
    def test_a_panic_becomes_panic_error(self, testext):
        error = catch(testext.panic, "it broke")
        assert type(error).__name__ == "PanicError"
        assert type(error).__module__ == "gym_runtime"
        assert type(error).__bases__ == (BaseException,)
        assert not isinstance(error, Exception)
        assert error.args == ("it broke",)
        assert str(error) == "it broke"

    def test_one_class_for_every_panic_and_not_a_module_attribute(self, testext):
        first = catch(testext.panic, "one")
        second = catch(testext.throw_foreign, "bad_alloc")
        assert type(first) is type(second)
        assert not hasattr(quorvels_gym, "PanicError")
        assert not hasattr(testext, "PanicError")

    def test_docstring(self, testext):
        doc = type(catch(testext.panic, "x")).__doc__
        assert "panics" in doc and "BaseException" in doc and "SystemExit" in doc

    def test_message_with_nul_and_non_ascii_survives(self, testext):
        assert catch(testext.panic, "a\x00b µ").args == ("a\x00b µ",)

    @pytest.mark.parametrize(
        "kind, message",
        [
            ("bad_alloc", "std::bad_alloc"),
            ("runtime_error", "a runtime_error escaped"),
            ("other", "unknown C++ exception"),
        ],
    )
    def test_foreign_cpp_exceptions_become_panic_error(self, testext, kind, message):
        error = catch(testext.throw_foreign, kind)
        assert type(error).__name__ == "PanicError"
        assert error.args == (message,)


@pytest.mark.testext
class TestPanicReport:
    def test_report_form_and_the_note_on_the_first_report_only(self, child):
        result = child("""
            import _quorvels_testing as t
            for message in ("first", "second"):
                try:
                    t.panic(message)
                except BaseException as error:
                    print(type(error).__name__, error.args, flush=True)
        """)
        assert result.returncode == 0, result
        assert result.stdout == b"PanicError ('first',)\nPanicError ('second',)\n"
        prefix = b"\nthread '<unnamed>' panicked at tests/ext/envelope_functions.cpp:"
        first, second = result.stderr.split(prefix)[1:]
        location, rest = first.split(b":\n", 1)
        line, column = location.split(b":")
        assert line.isdigit() and column.isdigit(), result
        assert rest == b"first\n" + NOTE
        assert second == location + b":\nsecond\n"

    def test_foreign_exception_report(self, child):
        result = child("""
            import _quorvels_testing as t
            try:
                t.throw_foreign("runtime_error")
            except BaseException:
                pass
        """)
        assert result.returncode == 0, result
        assert result.stderr.startswith(b"\nthread '<unnamed>' panicked at "), result
        assert result.stderr.endswith(b":\na runtime_error escaped\n" + NOTE), result

    def test_backtrace_variable_replaces_the_note_with_a_backtrace(self, child):
        result = child(
            """
            import _quorvels_testing as t
            for _ in range(2):
                try:
                    t.panic("traced")
                except BaseException:
                    pass
            """,
            env={"QUORVELS_BACKTRACE": "1"},
        )
        assert result.returncode == 0, result
        assert NOTE not in result.stderr
        assert result.stderr.count(b":\ntraced\nstack backtrace:\n") == 2, result

    def test_panic_error_that_cannot_be_created_aborts(self, child):
        result = child("""
            import _testcapi
            import _quorvels_testing as t
            _testcapi.set_nomemory(0)
            t.panic("before the class exists")
        """)
        assert result.returncode == -signal.SIGABRT, result
        reports = result.stderr.split(b"\nthread '<unnamed>' panicked at ")
        messages = [report.split(b":\n", 1)[1] for report in reports[1:]]
        assert messages == [
            b"before the class exists\n" + NOTE,
            b"Failed to initialize new exception type.\n",
            b"uncaught panic at ffi boundary\n",
            b"panic in a destructor during cleanup\nthread caused non-unwinding panic. aborting.\n",
        ], result


class TestPreparedAndFetchedFailures:
    @pytest.mark.parametrize(
        "exception_class, message",
        [
            (ValueError, b"row not in range"),
            (TypeError, b"with\x00nul"),
            (OverflowError, "µs and 代码".encode()),
        ],
    )
    def test_prepared_failure_is_raised_whole(self, testext, exception_class, message):
        with pytest.raises(exception_class) as caught:
            testext.raise_prepared(exception_class, message)
        assert type(caught.value) is exception_class
        assert caught.value.args == (message.decode(),)

    def test_fetch_with_nothing_set_is_a_system_error(self, testext):
        with pytest.raises(SystemError) as caught:
            testext.fetch_with_nothing_set()
        assert str(caught.value) == "attempted to fetch exception but none was set"

    def test_a_fetched_exception_passes_as_the_same_object(self, testext):
        raised = KeyError("k")

        def fail():
            raise raised

        with pytest.raises(KeyError) as caught:
            testext.call_and_fetch(fail)
        assert caught.value is raised


class TestTexts:
    @pytest.mark.parametrize(
        "value, text",
        [
            ("plain", b"plain"),
            (12, b"12"),
            ("µs 代码", "µs 代码".encode()),
            ("\ud800", "\ufffd\ufffd\ufffd".encode()),
            ("a\udfffb\ud83d", "a\ufffd\ufffd\ufffdb\ufffd\ufffd\ufffd".encode()),
            ("nul\x00inside", b"nul\x00inside"),
        ],
    )
    def test_object_text(self, testext, value, text):
        assert testext.object_text(value) == text

    def test_object_text_of_an_unprintable_object(self, testext):
        seen = []
        import sys

        previous, sys.unraisablehook = sys.unraisablehook, seen.append
        try:
            assert testext.object_text(Unprintable()) == b"<unprintable Unprintable object>"
        finally:
            sys.unraisablehook = previous
        assert len(seen) == 1
        assert type(seen[0].exc_value) is RuntimeError

    @pytest.mark.parametrize(
        "value, target, message",
        [
            (5, "PyBool", "'int' object cannot be converted to 'PyBool'"),
            (None, "Quorvels", "'NoneType' object cannot be converted to 'Quorvels'"),
            (Unprintable(), "PyList", "'Unprintable' object cannot be converted to 'PyList'"),
        ],
    )
    def test_conversion_error(self, testext, value, target, message):
        with pytest.raises(TypeError) as caught:
            testext.conversion_error(value, target)
        assert str(caught.value) == message

    def test_conversion_error_uses_the_qualified_name(self, testext):
        class Outer:
            class Inner:
                pass

        with pytest.raises(TypeError) as caught:
            testext.conversion_error(Outer.Inner(), "PyBool")
        assert str(caught.value) == (
            "'TestTexts.test_conversion_error_uses_the_qualified_name.<locals>.Outer.Inner' "
            "object cannot be converted to 'PyBool'"
        )
