// Binding the arguments of a call to the parameters of a callable: the
// parameters as binding needs them, one constant per callable, and the
// binding itself, the one source of its messages.
#pragma once

#include "python/python_api.h"

#include <cstddef>
#include <span>
#include <string_view>

#include "python/pending_error.h"
#include "python/process_slots.h"

namespace quorvels::python {

struct KeywordOnlyParameter {
    InternedName name;
    bool required;
};

// Binding fills one slot per positional parameter, in order, then one per
// keyword-only parameter.
struct CallSignature {
    std::string_view class_name;
    std::string_view callable_name;
    std::span<const InternedName> positional_names;
    std::size_t positional_only_count;  // leading positional parameters that no keyword can name
    std::size_t required_count;         // leading positional parameters that must be given
    std::span<const KeywordOnlyParameter> keyword_only;

    std::size_t slot_count() const noexcept { return positional_names.size() + keyword_only.size(); }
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
