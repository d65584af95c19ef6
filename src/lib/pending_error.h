// Failures on their way to the interpreter, and the texts used in messages.
//
// A PendingError is either prepared (an exception class and a message that
// become Python objects only when raised) or raised (an exception object the
// interpreter already made). Nothing here raises by itself: raise_pending is
// the one place where a failure becomes the interpreter's current exception.
#pragma once

#include "lib/python_api.h"

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "lib/message_str.h"
#include "lib/py_ref.h"

namespace quorvels::lib {

class PendingError {
public:
    // A fixed message of the program; the text must outlive the failure.
    static PendingError prepared(PyObject* exception_class, std::string_view fixed_message) noexcept {
        return PendingError(Prepared{exception_class, fixed_message});
    }
    // A fixed message raised often: its str is made once and kept in `str_cell`.
    static PendingError prepared(PyObject* exception_class, std::string_view fixed_message,
                                 MessageStrCell& str_cell) noexcept {
        return PendingError(KeptMessage{exception_class, fixed_message, &str_cell});
    }
    // A message composed for this failure; may hold NUL bytes.
    static PendingError prepared(PyObject* exception_class, std::string message) noexcept {
        return PendingError(Prepared{exception_class, std::move(message)});
    }
    // PanicError, created with the message as its one argument.
    static PendingError panic(std::string message) noexcept {
        return PendingError(Prepared{nullptr, std::move(message)});
    }
    static PendingError raised(PyRef exception) noexcept { return PendingError(std::move(exception)); }

    // Takes the interpreter's current exception; SystemError when none is set.
    // A PanicError that comes back from Python code is not a failure: the
    // panic resumes (throws game::Panic) after the exception was printed.
    static PendingError fetch();

    bool is_raised() const noexcept { return std::holds_alternative<PyRef>(form_); }

    // The exception object for this failure, made now if it is prepared. When
    // making it fails, the result is the exception that the attempt raised.
    // Null only if the interpreter could not even report that.
    PyRef materialise() &&;

private:
    struct Prepared {
        PyObject* exception_class;  // borrowed, lives for the process; null means PanicError
        std::variant<std::string_view, std::string> message;
    };

    // Prepared, with the message's str kept for the process.
    struct KeptMessage {
        PyObject* exception_class;  // borrowed, lives for the process
        std::string_view text;
        MessageStrCell* str_cell;
    };

    explicit PendingError(Prepared prepared) noexcept : form_(std::move(prepared)) {}
    explicit PendingError(KeptMessage kept) noexcept : form_(kept) {}
    explicit PendingError(PyRef exception) noexcept : form_(std::move(exception)) {}

    // Sets the interpreter's current exception from this failure.
    void raise() &&;
    friend void raise_pending(PendingError&& failure);

    std::variant<Prepared, PyRef, KeptMessage> form_;
};

// Makes the failure the interpreter's current exception. Throws game::Panic
// only if PanicError itself cannot be created.
void raise_pending(PendingError&& failure);

// The UTF-8 text of str(object) for use inside a message; never fails. May run
// Python code.
std::string object_text(PyObject* object);

// The UTF-8 text of a str object; lone surrogates show as U+FFFD replacements.
std::string string_text(PyObject* string);

// The prepared TypeError "'<qualname>' object cannot be converted to '<target>'".
PendingError conversion_error(PyObject* object, std::string_view target_name);

// The qualified name of the object's type, or "<failed to extract type name>".
std::string type_qualname_text(PyObject* object);

// For a CPython call that failed where the module cannot go on: prints the
// pending exception to standard error, then panics "Python API call failed".
[[noreturn]] void panic_on_api_failure();

}  // namespace quorvels::lib
