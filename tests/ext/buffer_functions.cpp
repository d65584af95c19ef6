// An exporter that describes its buffer as tersely as the buffer protocol
// allows, which memoryview and numpy never do: strides always NULL (the data
// is C-contiguous), the shape NULL on request (one dimension of len / itemsize).
#include <cstring>

#include "testing_module.h"

namespace quorvels::testing {
namespace {

// Enough for a view beyond the protocol's limit of 64 dimensions.
constexpr int kMaxAxes = 66;

struct RawBufferObject {
    PyObject_HEAD
    Py_buffer memory;  // the backing object's bytes, held while this object lives
    char format[16];
    Py_ssize_t itemsize;
    int ndim;
    bool has_shape;
    bool readonly;
    Py_ssize_t shape[kMaxAxes];
};

RawBufferObject* as_raw(PyObject* object) { return reinterpret_cast<RawBufferObject*>(object); }

int raw_getbuffer(PyObject* self, Py_buffer* view, int flags) {
    RawBufferObject* raw = as_raw(self);
    if ((flags & PyBUF_WRITABLE) != 0 && raw->readonly) {
        PyErr_SetString(PyExc_BufferError, "raw buffer is read-only");
        view->obj = nullptr;
        return -1;
    }
    view->obj = Py_NewRef(self);
    view->buf = raw->memory.buf;
    view->len = raw->memory.len;
    view->itemsize = raw->itemsize;
    view->readonly = raw->readonly ? 1 : 0;
    view->format = (flags & PyBUF_FORMAT) != 0 ? raw->format : nullptr;
    view->ndim = raw->ndim;
    view->shape = raw->has_shape ? raw->shape : nullptr;
    view->strides = nullptr;
    view->suboffsets = nullptr;
    view->internal = nullptr;
    return 0;
}

void raw_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyBuffer_Release(&as_raw(self)->memory);
    type->tp_free(self);
    Py_DECREF(type);
}

PyType_Slot raw_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(raw_dealloc)},
    {Py_bf_getbuffer, reinterpret_cast<void*>(raw_getbuffer)},
    {Py_tp_doc, const_cast<char*>("A C-contiguous buffer exported with NULL strides (and a NULL shape if asked).")},
    {0, nullptr},
};

PyType_Spec raw_spec = {
    .name = "_quorvels_testing.RawBuffer",
    .basicsize = sizeof(RawBufferObject),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT,
    .slots = raw_slots,
};

// raw_buffer(memory, format, itemsize, shape, readonly): `memory` is any
// buffer (a bytearray for writable views); `shape` a tuple whose product
// times `itemsize` is len(memory), or None for a NULL shape of one dimension.
// An item size of 0, which no reader can take, is allowed with a shape.
PyObject* raw_buffer(PyObject*, PyObject* args) {
    static PyObject* type = PyType_FromSpec(&raw_spec);
    if (type == nullptr) return nullptr;
    PyObject* memory = nullptr;
    const char* format = nullptr;
    Py_ssize_t itemsize = 0;
    PyObject* shape = nullptr;
    int readonly = 0;
    if (!PyArg_ParseTuple(args, "OsnOp", &memory, &format, &itemsize, &shape, &readonly)) return nullptr;
    if (std::strlen(format) >= sizeof(RawBufferObject::format) || itemsize < 0 || (itemsize == 0 && shape == Py_None) ||
        (shape != Py_None && (!PyTuple_Check(shape) || PyTuple_GET_SIZE(shape) > kMaxAxes))) {
        PyErr_SetString(PyExc_ValueError, "raw_buffer: bad format, itemsize or shape");
        return nullptr;
    }
    PyObject* self = PyType_GenericAlloc(reinterpret_cast<PyTypeObject*>(type), 0);
    if (self == nullptr) return nullptr;
    RawBufferObject* raw = as_raw(self);
    if (PyObject_GetBuffer(memory, &raw->memory, readonly ? PyBUF_SIMPLE : PyBUF_WRITABLE) != 0) {
        raw->memory.obj = nullptr;
        Py_DECREF(self);
        return nullptr;
    }
    std::strcpy(raw->format, format);
    raw->itemsize = itemsize;
    raw->readonly = readonly != 0;
    raw->has_shape = shape != Py_None;
    raw->ndim = raw->has_shape ? static_cast<int>(PyTuple_GET_SIZE(shape)) : 1;
    Py_ssize_t items = 1;
    for (int axis = 0; raw->has_shape && axis < raw->ndim; ++axis) {
        raw->shape[axis] = PyLong_AsSsize_t(PyTuple_GET_ITEM(shape, axis));
        if (raw->shape[axis] < 0) {
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "raw_buffer: negative shape");
            Py_DECREF(self);
            return nullptr;
        }
        items *= raw->shape[axis];
    }
    if (raw->has_shape ? itemsize != 0 && items * itemsize != raw->memory.len : raw->memory.len % itemsize != 0) {
        PyErr_SetString(PyExc_ValueError, "raw_buffer: the shape does not cover the memory");
        Py_DECREF(self);
        return nullptr;
    }
    return self;
}

}  // namespace

void add_buffer_functions(MethodTable& table) {
    table.push_back({"raw_buffer", raw_buffer, METH_VARARGS,
                     "raw_buffer(memory, format, itemsize, shape, readonly): an exporter of memory's bytes "
                     "with NULL strides, and a NULL shape when shape is None."});
}

}  // namespace quorvels::testing
