// Owning handles for Python references.
//
// Rules of use:
//  - PyRef owns exactly one strong reference or nothing. Its destructor drops
//    it, so an early return or an unwinding panic cannot leak.
//  - Make one with PyRef::steal(p) when the reference is already yours (a
//    "new reference" result of the C API), or PyRef::new_ref(p) when p is
//    borrowed and the handle must take a reference of its own.
//  - get() lends the pointer; release() hands the reference on (to the
//    interpreter as a return value, or to a call that steals it).
//  - A null PyRef is a valid, empty handle; test it with explicit operator bool.
#pragma once

#include "python/python_api.h"

#include <utility>

namespace quorvels::python {

class PyRef {
public:
    PyRef() noexcept = default;
    static PyRef steal(PyObject* object) noexcept { return PyRef(object); }
    static PyRef new_ref(PyObject* object) noexcept { return PyRef(Py_XNewRef(object)); }

    PyRef(const PyRef&) = delete;
    PyRef& operator=(const PyRef&) = delete;
    PyRef(PyRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    PyRef& operator=(PyRef&& other) noexcept {
        PyRef dropped(std::move(*this));
        object_ = std::exchange(other.object_, nullptr);
        return *this;
    }
    ~PyRef() { Py_XDECREF(object_); }

    PyObject* get() const noexcept { return object_; }
    [[nodiscard]] PyObject* release() noexcept { return std::exchange(object_, nullptr); }
    explicit operator bool() const noexcept { return object_ != nullptr; }

private:
    explicit PyRef(PyObject* object) noexcept : object_(object) {}
    PyObject* object_ = nullptr;
};

}  // namespace quorvels::python
