// Binding the arguments of a call to the parameters of a callable: the
// parameters as binding needs them (derived from the callable's declaration,
// python/method.h) and the binding itself, the one source of its messages.
#pragma once

#include "python/python_api.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "python/pending_error.h"
#include "python/process_slots.h"

namespace quorvels::python {

enum class ParameterKind : std::uint8_t { PositionalOnly, Positional, KeywordOnly };

struct Parameter {
    std::string_view name;
    ParameterKind kind;
    // The default as the text signature shows it ("None", "0"); empty for a
    // required parameter. The callable's body gives a slot left empty that meaning.
    std::string_view shown_default;

    constexpr bool required() const noexcept { return shown_default.empty(); }
};

// How a module words its binding messages.
struct MessageStyle {
    // The constructor's display name: "Boards()" when true, "Quorvels.__new__()" when false.
    bool constructor_as_class_call;
    // "takes 1 positional argument" when true, "takes 1 positional arguments" when false.
    bool singular_for_one;
};

// Where an argument belongs, for messages: "Boards.step(): argument 'row'".
struct ArgumentName {
    std::string_view callable;  // the display name, "Boards.step()"
    std::string_view parameter;
};

// That prefix of an argument's messages.
std::string argument_text(ArgumentName name);

// One callable's parameters. Binding fills one slot per parameter, in order:
// the positional ones (positional-only first), then the keyword-only ones.
struct CallSignature {
    std::string_view display_name;  // "Quorvels.step()": every binding message begins with it
    MessageStyle style;
    std::span<const Parameter> parameters;
    std::span<const InternedName> names;  // the parameters' names, interned, by slot
    std::size_t positional_count;
    std::size_t positional_only_count;  // leading positional parameters that no keyword can name
    std::size_t required_count;         // leading positional parameters that must be given

    std::size_t slot_count() const noexcept { return parameters.size(); }
};

// Fills `slots` (signature.slot_count() of them) with borrowed references to
// the arguments, null for a parameter not given, or fails with the binding
// TypeError. Allocates nothing on success; runs Python code only for the
// str() of an unexpected keyword's name in the failure message.
Status bind_fastcall(const CallSignature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                     std::span<PyObject*> slots);

// The same for a call that comes as a tuple and a dict of keywords or null (a
// type's tp_new): keywords are taken in the dict's order.
Status bind_tuple_and_dict(const CallSignature& signature, PyObject* args, PyObject* kwargs,
                           std::span<PyObject*> slots);

// The failure to report for a failed conversion of `parameter_name`: a
// TypeError of exactly that class is re-labelled "argument '<name>': ...",
// any other failure is returned as the very same exception. May run Python
// code (str() of the inner exception).
PendingError argument_error(std::string_view parameter_name, PendingError failure);

}  // namespace quorvels::python
