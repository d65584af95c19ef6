#include "lib/message_str.h"

namespace quorvels::lib {

PyObject* MessageStrCell::fill(std::string_view text) noexcept {
    PyObject* created = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    if (created == nullptr) return nullptr;
    PyObject* expected = nullptr;
    if (!cell_.compare_exchange_strong(expected, created, std::memory_order_acq_rel)) {
        Py_DECREF(created);
        return expected;
    }
    return created;
}

}  // namespace quorvels::lib
