#include "lib/panic_error.h"

#include <atomic>

namespace quorvels::lib {
namespace {

constexpr const char kPanicErrorDoc[] =
    "The exception raised when native code of the quorvels_gym extension, called from Python, "
    "panics.\n\n"
    "Like SystemExit, it derives from BaseException rather than Exception, so that it typically "
    "propagates all the way through the stack and causes the interpreter to exit.";

std::atomic<PyObject*> panic_error_cell{nullptr};

}  // namespace

PyObject* panic_error_class_if_created() noexcept {
    return panic_error_cell.load(std::memory_order_acquire);
}

PyObject* panic_error_class() {
    if (PyObject* existing = panic_error_class_if_created()) return existing;
    PyObject* created = PyErr_NewExceptionWithDoc("gym_runtime.PanicError", kPanicErrorDoc,
                                                  PyExc_BaseException, nullptr);
    if (created == nullptr) {
        PyErr_Clear();
        game::panic("Failed to initialize new exception type.");
    }
    PyObject* expected = nullptr;
    if (!panic_error_cell.compare_exchange_strong(expected, created, std::memory_order_acq_rel)) {
        Py_DECREF(created);
        return expected;
    }
    return created;
}

PendingError panic_to_exception(const game::Panic& panic) {
    return PendingError::panic(panic.message());
}

}  // namespace quorvels::lib
