// The call envelope that every function the interpreter calls into the module
// wears. It is the one place where failures cross into the interpreter:
// a body's PendingError is raised, a panic becomes PanicError, and no C++
// exception of any kind passes back into CPython.
#pragma once

#include "python/python_api.h"

#include <cassert>
#include <exception>
#include <utility>

#include "game/console/panic.h"
#include "game/console/source_location.h"
#include "python/pending_error.h"
#include "python/py_ref.h"

namespace quorvels::python {

namespace detail {

template <class Body>
auto run_body(Body& body, game::SourceLocation where) -> decltype(body()) {
    try {
        return body();
    } catch (const game::Panic& panic) {
        return panic_to_exception(panic);
    } catch (const std::exception& error) {
        return foreign_exception_to_panic(error.what(), where);
    } catch (...) {
        return foreign_exception_to_panic("unknown C++ exception", where);
    }
}

}  // namespace detail

// Runs an entry point's body, which returns Outcome<PyRef>: the new reference
// that the entry point returns, or null with exactly one exception set.
template <class Body>
PyObject* call_envelope(Body&& body, game::SourceLocation where = game::SourceLocation::current()) noexcept {
    // Converting a failure and raising it run outside the body's catcher; a
    // panic there cannot be contained and ends the process.
    try {
        Outcome<PyRef> outcome = detail::run_body(body, where);
        PyObject* result = nullptr;
        if (outcome.ok()) {
            result = outcome.take_value().release();
        } else {
            raise_pending(std::move(outcome.error()));
        }
        // The interpreter's own rule for every entry point's result.
        assert((result == nullptr) == (PyErr_Occurred() != nullptr));
        return result;
    } catch (...) {
        game::abort_uncaught_panic(where);
    }
}

// The envelope for a body without a result (the deallocator): a failure is
// reported as unraisable instead of being returned.
template <class Body>
void call_envelope_unraisable(Body&& body, game::SourceLocation where = game::SourceLocation::current()) noexcept {
    try {
        Status status = detail::run_body(body, where);
        if (status.ok()) return;
        raise_pending(std::move(status.error()));
        PyErr_WriteUnraisable(nullptr);
    } catch (...) {
        game::abort_uncaught_panic(where);
    }
}

}  // namespace quorvels::python
