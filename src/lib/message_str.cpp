/*
 * Builds the str on a cell's first use; OnceCell::fill keeps the first one stored.
 */
#include "lib/message_str.h"

namespace quorvels::lib {

PyObject* MessageStrCell::fill(std::string_view text) noexcept {
    PyObject* created = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    if (created == nullptr) return nullptr;
    return cell_.fill(created);
}

}  // namespace quorvels::lib
