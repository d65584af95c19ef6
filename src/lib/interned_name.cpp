/*
 * Makes the str when InternedName::get finds its cell empty.
 */
#include "lib/interned_name.h"

namespace quorvels::lib {

PyObject* InternedName::fill() const noexcept {
    PyObject* created = PyUnicode_FromStringAndSize(text_.data(), static_cast<Py_ssize_t>(text_.size()));
    if (created == nullptr) return nullptr;
    PyUnicode_InternInPlace(&created);
    PyObject* expected = nullptr;
    // When another thread stored first, the exchange puts its str in `expected`; ours is dropped.
    if (!cell_.compare_exchange_strong(expected, created, std::memory_order_acq_rel)) {
        Py_DECREF(created);
        return expected;
    }
    return created;
}

}  // namespace quorvels::lib
