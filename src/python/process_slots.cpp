/*
 * Makes the str behind each kind of slot when its cell is still empty, then hands the new
 * reference to the cell, which keeps it or releases it.
 */
#include "python/process_slots.h"

namespace quorvels::python {

PyObject* InternedName::fill() const noexcept {
    PyObject* created = PyUnicode_FromStringAndSize(text_.data(), static_cast<Py_ssize_t>(text_.size()));
    if (created == nullptr) return nullptr;
    // Interning may replace `created` with an equal str already interned, so it comes before the
    // cell stores the pointer.
    PyUnicode_InternInPlace(&created);
    return cell_.fill(created);
}

PyObject* MessageStrCell::fill(std::string_view text) noexcept {
    PyObject* created = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    if (created == nullptr) return nullptr;
    return cell_.fill(created);
}

}  // namespace quorvels::python
