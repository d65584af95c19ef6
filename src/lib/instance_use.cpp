/*
 * Builds the two failures that InstanceUse::take returns.
 */
#include "lib/instance_use.h"

namespace quorvels::lib {

PendingError InstanceUse::foreign_receiver(PyObject* receiver) { return conversion_error(receiver, kClassName); }

PendingError InstanceUse::use_conflict(UseMode mode) noexcept {
    // `mode` is the use that was asked for: a shared one is refused only while an exclusive use is
    // held.
    if (mode == UseMode::Shared) {
        return PendingError::prepared(PyExc_RuntimeError, std::string_view("Already mutably borrowed"));
    }
    return PendingError::prepared(PyExc_RuntimeError, std::string_view("Already borrowed"));
}

}  // namespace quorvels::lib
