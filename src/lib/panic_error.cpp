/*
 * Makes the PanicError class on first use and keeps it in one cell for the process. The first
 * accessor only reads the cell and gives null while it is empty; the second creates the class and
 * never returns null, since a failed creation panics.
 */
#include "lib/panic_error.h"

#include "lib/once_cell.h"

namespace quorvels::lib {
namespace {

constexpr const char kPanicErrorDoc[] =
    "The exception raised when native code of the quorvels_gym extension, called from Python, "
    "panics.\n\n"
    "Like SystemExit, it derives from BaseException rather than Exception, so that it typically "
    "propagates all the way through the stack and causes the interpreter to exit.";

constinit OnceCell panic_error_cell;

}  // namespace

PyObject* panic_error_class_if_created() noexcept {
    return panic_error_cell.get();
}

PyObject* panic_error_class() {
    if (PyObject* existing = panic_error_class_if_created()) return existing;
    PyObject* created = PyErr_NewExceptionWithDoc("gym_runtime.PanicError", kPanicErrorDoc,
                                                  PyExc_BaseException, nullptr);
    if (created == nullptr) {
        // Leaves no Python exception set behind the panic.
        PyErr_Clear();
        game::panic("Failed to initialize new exception type.");
    }
    // If another thread filled the cell first, its class is returned and this one released.
    return panic_error_cell.fill(created);
}

PendingError panic_to_exception(const game::Panic& panic) {
    return PendingError::panic(panic.message());
}

}  // namespace quorvels::lib
