// Hooks into argument binding and conversion, and a class whose callables
// have the shapes that the modules' lack, declared as the modules declare theirs.
#include <array>
#include <string_view>

#include "gym/conversions.h"
#include "gym/signatures.h"
#include "python/binding.h"
#include "python/class_object.h"
#include "python/envelope.h"
#include "python/method.h"
#include "testing_module.h"

namespace quorvels::testing {
namespace {

using python::call_envelope;
using python::CallSignature;
using python::keyword_only;
using python::Outcome;
using python::PendingError;
using python::positional;
using python::positional_only;
using python::PyRef;

// Sample words its messages as quorvels_gym does, Single as quorvels_board does.
constexpr python::ClassDeclaration kSampleClass = {
    .name = "Sample",
    .style = {.constructor_as_class_call = false, .singular_for_one = false},
};
// Single has only a declaration and signatures here, with no class object; bind_signature reaches
// those signatures as "one" and "new".
constexpr python::ClassDeclaration kSingleClass = {
    .name = "Single",
    .style = {.constructor_as_class_call = true, .singular_for_one = true},
};

// A positional-only and an optional parameter, keyword-only parameters (the
// required ones after an optional one), no parameters at all, and one
// positional-only parameter alone.
constexpr auto kSampleCall = python::method(kSampleClass, "call",
                                            {positional_only("a"), positional("b"), positional("c", "None"),
                                             keyword_only("opt", "None"), keyword_only("k"), keyword_only("k2")},
                                            "Returns {parameter: argument}.");
constexpr auto kSampleEmpty = python::method(kSampleClass, "empty", "");
// Being positional-only, `a` cannot be given by keyword.
constexpr auto kSampleFirst = python::method(kSampleClass, "first", {positional_only("a")}, "");
constexpr auto kSampleNew = python::constructor(kSampleClass, {positional("x", "None")}, "A sample class.");
constexpr auto kSingleOne = python::method(kSingleClass, "one", {positional("x")}, "");
constexpr auto kSingleNew = python::constructor(kSingleClass, {positional("x")}, "");

// {parameter: argument} of the slots bound with `signature`.
Outcome<PyRef> bound_dict(const CallSignature& signature, std::span<PyObject* const> slots) {
    PyRef result = PyRef::steal(PyDict_New());
    if (!result) return PendingError::fetch();
    for (std::size_t i = 0; i < slots.size(); ++i) {
        // A null slot gets no entry, so a parameter without an argument is absent from the dict
        // rather than shown with its default.
        if (slots[i] == nullptr) continue;
        PyObject* name = signature.names[i].get();
        // PyDict_SetItem takes its own references to key and value, so nothing is handed over from
        // the slots.
        if (name == nullptr || PyDict_SetItem(result.get(), name, slots[i]) < 0) return PendingError::fetch();
    }
    return result;
}

// One body serves all three methods: the template parameter selects the signature at compile time,
// and its names line up with the slots by index.
template <const auto& kMethod>
Outcome<PyRef> sample_body(PyObject* /*self*/, const python::Arguments<kMethod>& arguments) {
    return bound_dict(python::signature_of<kMethod>, arguments.slots);
}

// The argument `x` is bound and then dropped, so Sample() and Sample(1) make the same kind of
// object.
Outcome<PyRef> sample_new_body(PyTypeObject* type, const python::Arguments<kSampleNew>& /*unused*/) {
    // For a class made from a spec, tp_alloc also takes a reference to the type, which
    // sample_dealloc gives back.
    PyObject* made = type->tp_alloc(type, 0);
    if (made == nullptr) return PendingError::fetch();
    return PyRef::steal(made);
}

PyMethodDef sample_methods[] = {
    python::method_def<kSampleCall, sample_body<kSampleCall>>(),
    python::method_def<kSampleEmpty, sample_body<kSampleEmpty>>(),
    python::method_def<kSampleFirst, sample_body<kSampleFirst>>(),
    python::kMethodTableEnd,
};

// The type is read before the object's memory is freed, and its reference is dropped last, because
// tp_free is still reached through the type.
void sample_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

// The methods slot is null here; the method table goes to the ClassObject separately, through
// sample_tables.
PyType_Slot sample_slots[] = {
    {Py_tp_doc, const_cast<char*>(python::class_doc<kSampleNew>)},
    {Py_tp_new, reinterpret_cast<void*>(&python::new_entry<kSampleNew, sample_new_body>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&sample_dealloc)},
    {Py_tp_methods, nullptr},
    {0, nullptr},
};

// The size is that of a bare PyObject, as instances hold no fields. Without Py_TPFLAGS_BASETYPE,
// Python code cannot subclass Sample. The part before the last dot becomes the class's __module__.
PyType_Spec sample_spec = {"_quorvels_testing.Sample", sizeof(PyObject), 0, Py_TPFLAGS_DEFAULT, sample_slots};
PyMethodDef* const sample_tables[] = {sample_methods};
constinit python::ClassObject sample_class_object(sample_spec, sample_tables);

// sample_class(): the class Sample.
PyObject* sample_class(PyObject*, PyObject*) {
    return call_envelope([]() -> Outcome<PyRef> {
        Outcome<PyObject*> made = sample_class_object.get();
        if (!made.ok()) return made.take_error();
        // The class object holds on to the class, so the caller is given a reference of its own.
        return PyRef::new_ref(made.value());
    });
}

// bind_step(*args, **kwargs): binds and converts as Quorvels.step does and
// returns (player, row, col, dir, grow).
PyObject* bind_step(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_envelope([&]() -> Outcome<PyRef> {
        std::array<PyObject*, gym::kStepArity> slots;
        // Binding comes before conversion, so a call with both a missing argument and a bad value
        // reports the binding error.
        python::Status bound = python::bind_fastcall(python::signature_of<gym::kStep>, args, nargs, kwnames, slots);
        if (!bound.ok()) return bound.take_error();
        Outcome<gym::StepArguments> converted = gym::convert_step_arguments(slots);
        if (!converted.ok()) return converted.take_error();
        const gym::StepArguments& step = converted.value();
        // The O format takes a new reference to Py_True or Py_False, so the borrowed singletons
        // can be passed as they are.
        PyRef result = PyRef::steal(
            Py_BuildValue("(iiiiO)", step.player, step.row, step.col, step.dir, step.grow ? Py_True : Py_False));
        if (!result) return PendingError::fetch();
        return result;
    });
}

// Returns null for an unknown name and for an object that is no str. The pointers stay valid after
// the return, since the signatures themselves have static storage. Note that "new" is the
// constructor of Single, not of Sample.
const CallSignature* signature_named(PyObject* which) {
    constexpr std::pair<std::string_view, const CallSignature*> kSignatures[] = {
        {"sample", &python::signature_of<kSampleCall>},
        {"empty", &python::signature_of<kSampleEmpty>},
        {"one", &python::signature_of<kSingleOne>},
        {"new", &python::signature_of<kSingleNew>},
    };
    for (const auto& [name, signature] : kSignatures) {
        // The type check must come first, as the comparison accepts only a str. It also needs a
        // terminated C string, which name.data() is only because each name is a whole literal.
        if (PyUnicode_Check(which) && PyUnicode_CompareWithASCIIString(which, name.data()) == 0) return signature;
    }
    return nullptr;
}

// bind_signature(which, *args, **kwargs): binds the rest with the signature
// named `which` ("sample", "empty", "one" or "new") and returns {parameter: argument}.
PyObject* bind_signature(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_envelope([&]() -> Outcome<PyRef> {
        // The count is tested before args[0] is read. A `which` given by keyword is not counted in
        // nargs, so it ends in the TypeError below.
        const CallSignature* signature = nargs < 1 ? nullptr : signature_named(args[0]);
        if (signature == nullptr) return PendingError::fixed(PyExc_TypeError, "bind_signature(which, ...)");
        // The longest signature in the table, "sample", has six parameters, so eight slots are
        // enough. A signature with more than eight would need a larger array, because first()
        // requires a count within the span.
        std::array<PyObject*, 8> storage;
        std::span<PyObject*> slots = std::span(storage).first(signature->slot_count());
        // Keyword values follow the positional ones in args, so moving the start up by one and
        // lowering nargs by one keeps them aligned. For bind_signature("sample", 1, 2, k=3, k2=4),
        // nargs is 3 and the keyword values start at args[3]; after the shift nargs is 2 and they
        // start at index 2 of the shifted array.
        python::Status bound = python::bind_fastcall(*signature, args + 1, nargs - 1, kwnames, slots);
        if (!bound.ok()) return bound.take_error();
        return bound_dict(*signature, slots);
    });
}

}  // namespace

void add_binding_functions(MethodTable& table) {
    // The flags must match the C function's parameters: METH_FASTCALL with METH_KEYWORDS passes an
    // argument array, a count and the keyword names, so as_method adapts the pointer to the type
    // that the table stores.
    table.push_back({"bind_step", python::as_method(&bind_step), METH_FASTCALL | METH_KEYWORDS,
                     "Binds and converts like Quorvels.step; returns the values."});
    table.push_back({"bind_signature", python::as_method(&bind_signature), METH_FASTCALL | METH_KEYWORDS,
                     "Binds with a sample signature; returns {parameter: argument}."});
    // METH_NOARGS calls with the plain two-parameter form, so this entry needs no as_method.
    table.push_back({"sample_class", sample_class, METH_NOARGS,
                     "The class Sample, whose methods return their arguments bound: {parameter: argument}."});
}

}  // namespace quorvels::testing
