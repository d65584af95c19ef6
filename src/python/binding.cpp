#include "python/binding.h"

#include <algorithm>
#include <cassert>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvels::python {
namespace {

PendingError binding_error(std::string message) { return PendingError::composed(PyExc_TypeError, std::move(message)); }

PendingError too_many_positional(const CallSignature& signature, std::size_t given) {
    const std::size_t positional = signature.positional_count;
    std::string message(signature.display_name);
    message += " takes ";
    message += std::to_string(positional);
    message += positional == 1 && signature.style.singular_for_one ? " positional argument but "
                                                                   : " positional arguments but ";
    message += std::to_string(given);
    message += given == 1 ? " was given" : " were given";
    return binding_error(std::move(message));
}

PendingError unexpected_keyword(const CallSignature& signature, PyObject* name) {
    // str() may run Python code that drops the caller's reference (a dict's key).
    const PyRef held = PyRef::new_ref(name);
    std::string message(signature.display_name);
    message += " got an unexpected keyword argument '";
    message += object_text(name);
    message += "'";
    return binding_error(std::move(message));
}

PendingError given_twice(const CallSignature& signature, std::string_view name) {
    std::string message(signature.display_name);
    message += " got multiple values for argument '";
    message += name;
    message += "'";
    return binding_error(std::move(message));
}

// kind is "positional" or "keyword"; names are those of the empty slots.
PendingError missing_required(const CallSignature& signature, std::string_view kind,
                              const std::vector<std::string_view>& names) {
    std::string message(signature.display_name);
    message += " missing ";
    message += std::to_string(names.size());
    message += " required ";
    message += kind;
    message += names.size() == 1 ? " argument: " : " arguments: ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            if (names.size() > 2) message += ',';
            message += i + 1 == names.size() ? " and " : " ";
        }
        message += '\'';
        message += names[i];
        message += '\'';
    }
    return binding_error(std::move(message));
}

// The slot that a keyword name selects: a keyword-only parameter, or a
// positional one that is not positional-only.
class KeywordMatcher {
public:
    explicit KeywordMatcher(const CallSignature& signature) noexcept : signature_(signature) {}

    // The interpreter passes interned names, so identity settles most calls;
    // a name made at run time is compared by its UTF-8 bytes.
    std::optional<std::size_t> by_identity(PyObject* name) const noexcept {
        return find([&](std::size_t slot) {
            PyObject* interned = signature_.names[slot].get();
            if (interned == nullptr) PyErr_Clear();  // no interned form yet: the byte comparison decides
            return interned == name;
        });
    }

    std::optional<std::size_t> by_text(std::string_view text) const noexcept {
        return find([&](std::size_t slot) { return signature_.parameters[slot].name == text; });
    }

private:
    // The keyword-only parameters first: a keyword names one of them more often.
    template <class Matches>
    std::optional<std::size_t> find(const Matches& matches) const noexcept {
        for (std::size_t slot = signature_.positional_count; slot < signature_.slot_count(); ++slot) {
            if (matches(slot)) return slot;
        }
        for (std::size_t slot = signature_.positional_only_count; slot < signature_.positional_count; ++slot) {
            if (matches(slot)) return slot;
        }
        return std::nullopt;
    }

    const CallSignature& signature_;
};

// Whether keyword k of `kwnames` (null: none) is, by identity, the interned
// name of positional parameter `first` + k, for every k.
bool keywords_follow_in_order(const CallSignature& signature, PyObject* kwnames, std::size_t first) noexcept {
    if (kwnames == nullptr) return true;
    for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(kwnames); ++k) {
        PyObject* interned = signature.names[first + static_cast<std::size_t>(k)].get();
        if (interned == nullptr) {
            PyErr_Clear();  // no interned form yet: the general binding decides
            return false;
        }
        if (PyTuple_GET_ITEM(kwnames, k) != interned) return false;
    }
    return true;
}

std::optional<PendingError> check_required(const CallSignature& signature, std::size_t given,
                                           std::span<PyObject* const> slots) {
    std::vector<std::string_view> missing;
    for (std::size_t slot = given; slot < signature.required_count; ++slot) {
        if (slots[slot] == nullptr) missing.push_back(signature.parameters[slot].name);
    }
    if (!missing.empty()) return missing_required(signature, "positional", missing);
    for (std::size_t slot = signature.positional_count; slot < signature.slot_count(); ++slot) {
        const Parameter& parameter = signature.parameters[slot];
        if (parameter.required() && slots[slot] == nullptr) missing.push_back(parameter.name);
    }
    if (!missing.empty()) return missing_required(signature, "keyword", missing);
    return std::nullopt;
}

// The positional arguments into their slots, every other slot emptied.
std::optional<PendingError> bind_positional(const CallSignature& signature, PyObject* const* args, std::size_t given,
                                            std::span<PyObject*> slots) {
    const std::size_t positional = signature.positional_count;
    std::ranges::fill(slots, nullptr);
    std::copy_n(args, std::min(given, positional), slots.begin());
    if (given > positional) return too_many_positional(signature, given);
    return std::nullopt;
}

// One keyword argument into the slot that its name selects.
std::optional<PendingError> bind_keyword(const CallSignature& signature, PyObject* name, PyObject* value,
                                         std::span<PyObject*> slots) {
    const KeywordMatcher matcher(signature);
    std::optional<std::size_t> slot = matcher.by_identity(name);
    if (!slot) {
        // A name that is not a str (from a C caller's dict) names no parameter.
        if (!PyUnicode_Check(name)) return unexpected_keyword(signature, name);
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(name, &size);
        if (utf8 == nullptr) {
            if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return PendingError::fetch();
            PyErr_Clear();  // no UTF-8 form (lone surrogates): names no parameter
            return unexpected_keyword(signature, name);
        }
        slot = matcher.by_text(std::string_view(utf8, static_cast<std::size_t>(size)));
        if (!slot) return unexpected_keyword(signature, name);
    }
    // A match has exactly the parameter's bytes.
    if (slots[*slot] != nullptr) return given_twice(signature, signature.parameters[*slot].name);
    slots[*slot] = value;
    return std::nullopt;
}

}  // namespace

Status bind_fastcall(const CallSignature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                     std::span<PyObject*> slots) {
    assert(slots.size() == signature.slot_count());
    assert(signature.required_count <= signature.positional_count);
    const std::size_t given = static_cast<std::size_t>(nargs);
    const std::size_t positional = signature.positional_count;
    const Py_ssize_t keyword_count = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    // The usual calls give every parameter, by position or by keywords written
    // in parameter order: args then holds the values in slot order already.
    if (positional == signature.slot_count() && given + static_cast<std::size_t>(keyword_count) == positional &&
        given >= signature.positional_only_count && keywords_follow_in_order(signature, kwnames, given)) {
        std::copy_n(args, positional, slots.begin());
        return Success{};
    }

    if (std::optional<PendingError> failure = bind_positional(signature, args, given, slots))
        return std::move(*failure);
    for (Py_ssize_t k = 0; k < keyword_count; ++k) {
        PyObject* value = args[given + static_cast<std::size_t>(k)];
        if (std::optional<PendingError> failure = bind_keyword(signature, PyTuple_GET_ITEM(kwnames, k), value, slots)) {
            return std::move(*failure);
        }
    }
    if (std::optional<PendingError> missing = check_required(signature, given, slots)) return std::move(*missing);
    return Success{};
}

Status bind_tuple_and_dict(const CallSignature& signature, PyObject* args, PyObject* kwargs,
                           std::span<PyObject*> slots) {
    assert(slots.size() == signature.slot_count());
    assert(signature.required_count <= signature.positional_count);
    const std::size_t given = static_cast<std::size_t>(PyTuple_GET_SIZE(args));
    PyObject* const* items = reinterpret_cast<PyTupleObject*>(args)->ob_item;
    // As in bind_fastcall: every parameter given by position, no keywords.
    if (kwargs == nullptr && given == signature.slot_count() && given == signature.positional_count) {
        std::copy_n(items, given, slots.begin());
        return Success{};
    }
    if (std::optional<PendingError> failure = bind_positional(signature, items, given, slots)) {
        return std::move(*failure);
    }
    if (kwargs != nullptr) {
        Py_ssize_t position = 0;
        PyObject* name = nullptr;
        PyObject* value = nullptr;
        // Binding runs no Python code until it fails, so the dict cannot change under the walk.
        while (PyDict_Next(kwargs, &position, &name, &value)) {
            if (std::optional<PendingError> failure = bind_keyword(signature, name, value, slots)) {
                return std::move(*failure);
            }
        }
    }
    if (std::optional<PendingError> missing = check_required(signature, given, slots)) return std::move(*missing);
    return Success{};
}

std::string argument_text(ArgumentName name) {
    std::string text(name.callable);
    text += ": argument '";
    text += name.parameter;
    text += "'";
    return text;
}

PendingError argument_error(std::string_view parameter_name, PendingError failure) {
    PyRef inner = std::move(failure).materialise();
    if (!inner) return PendingError::fetch();
    if (!Py_IS_TYPE(inner.get(), reinterpret_cast<PyTypeObject*>(PyExc_TypeError))) {
        return PendingError::raised(std::move(inner));
    }
    std::string message = "argument '";
    message += parameter_name;
    message += "': ";
    message += object_text(inner.get());
    PyRef relabelled = PendingError::composed(PyExc_TypeError, std::move(message)).materialise();
    if (!relabelled) return PendingError::fetch();
    if (!Py_IS_TYPE(relabelled.get(), reinterpret_cast<PyTypeObject*>(PyExc_TypeError))) {
        return PendingError::raised(std::move(relabelled));  // making it failed (MemoryError)
    }
    // Steals the cause; also sets __suppress_context__. A null cause reads as None.
    PyException_SetCause(relabelled.get(), PyException_GetCause(inner.get()));
    return PendingError::raised(std::move(relabelled));
}

}  // namespace quorvels::python
