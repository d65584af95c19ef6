// Hooks into argument binding and conversion.
#include <array>
#include <string_view>

#include "gym/conversions.h"
#include "python/binding.h"
#include "python/envelope.h"
#include "testing_module.h"

namespace quorvels::testing {
namespace {

using python::call_envelope;
using python::CallSignature;
using python::InternedName;
using python::KeywordOnlyParameter;
using python::Outcome;
using python::PendingError;
using python::PyRef;

// Shapes that step does not have: a positional-only and an optional
// parameter, keyword-only parameters, and no parameters at all.
constinit const InternedName sample_positional[] = {InternedName("a"), InternedName("b"), InternedName("c")};
constinit const KeywordOnlyParameter sample_keyword_only[] = {
    {InternedName("opt"), false},
    {InternedName("k"), true},
    {InternedName("k2"), true},
};
constinit const CallSignature sample_signature = {
    .class_name = "Sample",
    .callable_name = "call",
    .positional_names = sample_positional,
    .positional_only_count = 1,
    .required_count = 2,
    .keyword_only = sample_keyword_only,
};
constinit const CallSignature empty_signature = {
    .class_name = "Sample",
    .callable_name = "empty",
    .positional_names = {},
    .positional_only_count = 0,
    .required_count = 0,
    .keyword_only = {},
};

// bind_step(*args, **kwargs): binds and converts as Quorvels.step does and
// returns (player, row, col, dir, grow).
PyObject* bind_step(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_envelope([&]() -> Outcome<PyRef> {
        std::array<PyObject*, gym::kStepArity> slots;
        python::Status bound = python::bind_fastcall(gym::kStepSignature, args, nargs, kwnames, slots);
        if (!bound.ok()) return bound.take_error();
        Outcome<gym::StepArguments> converted = gym::convert_step_arguments(slots);
        if (!converted.ok()) return converted.take_error();
        const gym::StepArguments& step = converted.value();
        PyRef result = PyRef::steal(
            Py_BuildValue("(iiiiO)", step.player, step.row, step.col, step.dir, step.grow ? Py_True : Py_False));
        if (!result) return PendingError::fetch();
        return result;
    });
}

// bind_signature(which, *args, **kwargs): binds the rest with the signature
// named `which` ("sample" or "empty") and returns {parameter: argument}.
PyObject* bind_signature(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_envelope([&]() -> Outcome<PyRef> {
        if (nargs < 1 || !PyUnicode_Check(args[0])) {
            return PendingError::fixed(PyExc_TypeError, "bind_signature(which, ...)");
        }
        const CallSignature& signature =
            PyUnicode_CompareWithASCIIString(args[0], "empty") == 0 ? empty_signature : sample_signature;
        std::array<PyObject*, 8> storage;
        std::span<PyObject*> slots = std::span(storage).first(signature.slot_count());
        python::Status bound = python::bind_fastcall(signature, args + 1, nargs - 1, kwnames, slots);
        if (!bound.ok()) return bound.take_error();
        PyRef result = PyRef::steal(PyDict_New());
        if (!result) return PendingError::fetch();
        const std::size_t positional = signature.positional_names.size();
        for (std::size_t i = 0; i < slots.size(); ++i) {
            if (slots[i] == nullptr) continue;
            const InternedName& name =
                i < positional ? signature.positional_names[i] : signature.keyword_only[i - positional].name;
            if (PyDict_SetItem(result.get(), name.get(), slots[i]) < 0) return PendingError::fetch();
        }
        return result;
    });
}

}  // namespace

void add_binding_functions(MethodTable& table) {
    table.push_back({"bind_step", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(bind_step)),
                     METH_FASTCALL | METH_KEYWORDS, "Binds and converts like Quorvels.step; returns the values."});
    table.push_back({"bind_signature", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(bind_signature)),
                     METH_FASTCALL | METH_KEYWORDS, "Binds with a sample signature; returns {parameter: argument}."});
}

}  // namespace quorvels::testing
