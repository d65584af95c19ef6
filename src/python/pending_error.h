// Failures on their way to the interpreter, the Outcome that carries a value
// or one of them, and the texts used in messages.
//
// A PendingError is either prepared (an exception class and a message that
// become Python objects only when raised: a fixed, kept or composed message,
// or a panic's) or raised (an exception object the interpreter already made).
// Nothing here raises by itself: raise_pending is the one place where a
// failure becomes the interpreter's current exception.
#pragma once

#include "python/python_api.h"

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "game/console/panic.h"
#include "game/console/source_location.h"
#include "python/process_slots.h"
#include "python/py_ref.h"

namespace quorvels::python {

class PendingError {
public:
    // A fixed message of the program; the text must outlive the failure.
    static PendingError fixed(PyObject* exception_class, std::string_view message) noexcept {
        return PendingError(FixedMessage{exception_class, message});
    }
    // A fixed message raised again and again: its str is made at the first
    // raise and kept in `str_cell` for the process.
    static PendingError kept(PyObject* exception_class, std::string_view message, MessageStrCell& str_cell) noexcept {
        return PendingError(KeptMessage{exception_class, message, &str_cell});
    }
    // A message composed for this failure; may hold NUL bytes.
    static PendingError composed(PyObject* exception_class, std::string message) noexcept {
        return PendingError(ComposedMessage{exception_class, std::move(message)});
    }
    // PanicError, created with the message as its one argument.
    static PendingError panic(std::string message) noexcept { return PendingError(PanicMessage{std::move(message)}); }
    // An exception object that the interpreter already made.
    static PendingError raised(PyRef exception) noexcept { return PendingError(std::move(exception)); }

    // Takes the interpreter's current exception; SystemError when none is set.
    // A PanicError that comes back from Python code is not a failure: the
    // panic resumes (throws game::Panic) after the exception was printed.
    static PendingError fetch();

    // The exception object for this failure, made now if it is not made yet.
    // When making it fails, the result is the exception that the attempt
    // raised. Null only if the interpreter could not even report that.
    PyRef materialise() &&;

private:
    // Exception classes are borrowed: the interpreter's own live for the process.
    struct FixedMessage {
        PyObject* exception_class;
        std::string_view text;
    };
    struct KeptMessage {
        PyObject* exception_class;
        std::string_view text;
        MessageStrCell* str_cell;
    };
    struct ComposedMessage {
        PyObject* exception_class;
        std::string text;
    };
    struct PanicMessage {
        std::string text;
    };
    using Form = std::variant<FixedMessage, KeptMessage, ComposedMessage, PanicMessage, PyRef>;

    // The variant made from the alternative itself: one move of it, not two.
    template <class Alternative>
    explicit PendingError(Alternative alternative) noexcept : form_(std::move(alternative)) {}

    friend void raise_pending(PendingError&& failure);

    Form form_;
};

// Makes the failure the interpreter's current exception. Throws game::Panic
// only if PanicError itself cannot be created.
void raise_pending(PendingError&& failure);

// The UTF-8 text of str(object) for use inside a message; never fails. May run
// Python code.
std::string object_text(PyObject* object);

// The UTF-8 text of a str object; lone surrogates show as U+FFFD replacements.
std::string string_text(PyObject* string);

// The qualified name of the object's type, or "<failed to extract type name>".
std::string type_qualname_text(PyObject* object);

// The prepared TypeError "'<qualname>' object cannot be converted to '<target>'".
PendingError conversion_error(PyObject* object, std::string_view target_name);

// For a CPython call that failed where the module cannot go on: prints the
// pending exception to standard error, then panics "Python API call failed".
[[noreturn]] void panic_on_api_failure();

// The prepared PanicError for a caught panic; its report was already written.
// Throws only if the message cannot be copied.
PendingError panic_to_exception(const game::Panic& panic);

// A C++ exception that is not a panic: reported and handled like one.
PendingError foreign_exception_to_panic(const char* what, game::SourceLocation where);

// Outcome<T>: the value of an operation, or the PendingError that ended it.
template <class T>
class [[nodiscard]] Outcome {
public:
    Outcome(T value) noexcept : state_(std::in_place_index<0>, std::move(value)) {}
    Outcome(PendingError error) noexcept : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const noexcept { return state_.index() == 0; }
    T& value() noexcept { return *std::get_if<0>(&state_); }
    T take_value() noexcept { return std::move(*std::get_if<0>(&state_)); }
    PendingError take_error() noexcept { return std::move(*std::get_if<1>(&state_)); }
    // The failure in place, for a caller that raises it without moving it out.
    PendingError& error() noexcept { return *std::get_if<1>(&state_); }

private:
    std::variant<T, PendingError> state_;
};

struct Success {};

// Success, or a failure: for operations that have no value.
using Status = Outcome<Success>;

}  // namespace quorvels::python
