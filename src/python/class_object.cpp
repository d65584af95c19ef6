#include "python/class_object.h"

#include <cassert>
#include <cstddef>

namespace quorvels::python {
namespace {

std::size_t method_count(const PyMethodDef* table) noexcept {
    std::size_t count = 0;
    while (table[count].ml_name != nullptr) ++count;
    return count;
}

// One table of every method, ended by an all-null entry: the one table itself
// when there is one, else a copy of them all that lives for the process (the
// class refers to it). Null with MemoryError set when it cannot be had.
PyMethodDef* joined_methods(std::span<PyMethodDef* const> tables) noexcept {
    if (tables.size() == 1) return tables.front();
    std::size_t count = 0;
    for (const PyMethodDef* table : tables) count += method_count(table);
    auto* joined = static_cast<PyMethodDef*>(PyMem_RawCalloc(count + 1, sizeof(PyMethodDef)));
    if (joined == nullptr) {
        PyErr_NoMemory();
        return nullptr;
    }
    std::size_t next = 0;
    for (const PyMethodDef* table : tables) {
        for (std::size_t i = 0; table[i].ml_name != nullptr; ++i) joined[next++] = table[i];
    }
    return joined;
}

}  // namespace

Outcome<PyObject*> ClassObject::make() {
    for (PyType_Slot* slot = type_slots_.slots; slot->slot != 0; ++slot) {
        if (slot->slot != Py_tp_methods) continue;
        // Joined once: a failed PyType_FromSpec keeps the table for the next try.
        if (slot->pfunc == nullptr) slot->pfunc = joined_methods(method_tables_);
        if (slot->pfunc == nullptr) return PendingError::fetch();
    }
    PyObject* created = PyType_FromSpec(&type_slots_);
    if (created == nullptr) return PendingError::fetch();
    // Making the class re-entered this accessor and filled the cell first: that one wins.
    return cell_.fill(created);
}

}  // namespace quorvels::python
