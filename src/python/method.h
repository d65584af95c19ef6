// One declaration per callable of a class, as CPython's Argument Clinic keeps
// one and generates the rest: from a constexpr Callable (its name, its
// parameters with their kinds and defaults, its doc) the compiler derives the
// docstring with the text signature that inspect reads, the display name
// that messages begin with, the CallSignature that binding uses, the entry
// point that binds the arguments inside the call envelope, and the method
// table's entry with the calling convention that the parameters call for.
//
// A body takes the receiver (the type, for a constructor) and the bound
// Arguments, and returns Outcome<PyRef>; the entry point's envelope raises a
// failure. A slot left empty is a parameter not given, which the body reads
// as its default.
#pragma once

#include "python/python_api.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "game/console/source_location.h"
#include "python/binding.h"
#include "python/class_object.h"
#include "python/envelope.h"
#include "python/pending_error.h"
#include "python/process_slots.h"
#include "python/py_ref.h"

namespace quorvels::python {

// The class whose callables are declared, and how its module words their messages.
struct ClassDeclaration {
    std::string_view name;  // "Boards", as messages and the text signature of the constructor show it
    MessageStyle style;
};

constexpr Parameter positional(std::string_view name, std::string_view shown_default = {}) noexcept {
    return {name, ParameterKind::Positional, shown_default};
}
constexpr Parameter positional_only(std::string_view name, std::string_view shown_default = {}) noexcept {
    return {name, ParameterKind::PositionalOnly, shown_default};
}
constexpr Parameter keyword_only(std::string_view name, std::string_view shown_default = {}) noexcept {
    return {name, ParameterKind::KeywordOnly, shown_default};
}

// A method of a class, or its constructor (the callable named "__new__").
template <std::size_t N>
struct Callable {
    const ClassDeclaration* owner;
    std::string_view name;
    std::array<Parameter, N> parameters;
    std::string_view doc;  // the docstring after the text signature, often empty
    // Where it is declared: the location its entry point's envelope reports.
    game::SourceLocation where;

    constexpr bool is_constructor() const noexcept { return name == "__new__"; }
    // The slot of the parameter named `parameter`, N when there is none.
    constexpr std::size_t slot_of(std::string_view parameter) const noexcept {
        std::size_t slot = 0;
        while (slot < N && parameters[slot].name != parameter) ++slot;
        return slot;
    }
    constexpr std::size_t count_of(ParameterKind kind) const noexcept {
        std::size_t count = 0;
        for (const Parameter& parameter : parameters) count += parameter.kind == kind ? 1 : 0;
        return count;
    }
    constexpr std::size_t positional_count() const noexcept { return N - count_of(ParameterKind::KeywordOnly); }
    constexpr std::size_t required_positional_count() const noexcept {
        std::size_t count = 0;
        while (count < positional_count() && parameters[count].required()) ++count;
        return count;
    }
};

namespace detail {

// Called only where a declaration is malformed: a call in a constant
// expression that cannot be made stops the compilation there.
void malformed_declaration(const char* reason);

// Pieces of text written in order, counted first (no target) and then stored.
class TextWriter {
public:
    constexpr explicit TextWriter(char* target = nullptr) noexcept : target_(target) {}
    constexpr TextWriter& operator<<(std::string_view piece) noexcept {
        for (char character : piece) {
            if (target_ != nullptr) target_[size_] = character;
            ++size_;
        }
        return *this;
    }
    constexpr std::size_t size() const noexcept { return size_; }

private:
    char* target_;
    std::size_t size_ = 0;
};

// A NUL-terminated text made when compiling.
template <std::size_t kSize>
struct FixedText {
    std::array<char, kSize + 1> characters{};

    constexpr const char* c_str() const noexcept { return characters.data(); }
    constexpr std::string_view view() const noexcept { return {characters.data(), kSize}; }
};

template <std::size_t N>
consteval Callable<N> checked(Callable<N> callable) {
    // The method table and PyType_Spec take the name as a C string.
    if (callable.name.empty() || callable.name.data()[callable.name.size()] != '\0') {
        malformed_declaration("a callable's name must be a string literal");
    }
    if (callable.doc.find('\0') != std::string_view::npos) malformed_declaration("a doc cannot hold NUL bytes");
    for (std::size_t i = 0; i < N; ++i) {
        const Parameter& parameter = callable.parameters[i];
        if (parameter.name.empty()) malformed_declaration("a parameter needs a name");
        for (std::size_t j = 0; j < i; ++j) {
            if (callable.parameters[j].name == parameter.name) malformed_declaration("two parameters of one name");
        }
        if (i == 0) continue;
        const Parameter& before = callable.parameters[i - 1];
        if (parameter.kind < before.kind) {
            malformed_declaration("parameters go positional-only, then positional, then keyword-only");
        }
        if (parameter.kind != ParameterKind::KeywordOnly && parameter.required() && !before.required()) {
            malformed_declaration("a required positional parameter follows one with a default");
        }
    }
    if (callable.is_constructor() && callable.count_of(ParameterKind::PositionalOnly) != 0) {
        malformed_declaration("a constructor's text signature shows no positional-only parameters");
    }
    return callable;
}

// "Boards.step()"; the constructor "Boards()" or "Boards.__new__()", as the class's module words it.
template <std::size_t N>
constexpr void write_display_name(const Callable<N>& callable, TextWriter& out) noexcept {
    out << callable.owner->name;
    if (!callable.is_constructor() || !callable.owner->style.constructor_as_class_call) out << "." << callable.name;
    out << "()";
}

// "step($self, player, *, out=None)\n--\n\n" then the doc; a constructor's
// begins with the class name and has no $self.
template <std::size_t N>
constexpr void write_doc(const Callable<N>& callable, TextWriter& out) noexcept {
    bool first = true;
    auto item = [&](std::string_view text) -> TextWriter& {
        if (!first) out << ", ";
        first = false;
        return out << text;
    };
    out << (callable.is_constructor() ? callable.owner->name : callable.name) << "(";
    if (!callable.is_constructor()) item("$self");
    for (std::size_t i = 0; i < N; ++i) {
        const Parameter& parameter = callable.parameters[i];
        const bool keyword_only = parameter.kind == ParameterKind::KeywordOnly;
        if (keyword_only && (i == 0 || callable.parameters[i - 1].kind != ParameterKind::KeywordOnly)) item("*");
        item(parameter.name);
        if (!parameter.required()) out << "=" << parameter.shown_default;
        const bool last_positional_only =
            parameter.kind == ParameterKind::PositionalOnly &&
            (i + 1 == N || callable.parameters[i + 1].kind != ParameterKind::PositionalOnly);
        if (last_positional_only) item("/");
    }
    out << ")\n--\n\n" << callable.doc;
}

template <std::size_t N, std::size_t... I>
constexpr std::array<InternedName, N> interned_names(const Callable<N>& callable, std::index_sequence<I...>) noexcept {
    return {InternedName(callable.parameters[I].name)...};
}

// The text that kWrite(kCallable, writer) writes, made when compiling.
template <const auto& kCallable, auto kWrite>
constexpr auto compiled_text() noexcept {
    constexpr std::size_t kSize = [] {
        TextWriter counter;
        kWrite(kCallable, counter);
        return counter.size();
    }();
    FixedText<kSize> text;
    TextWriter writer(text.characters.data());
    kWrite(kCallable, writer);
    return text;
}

// What the compiler derives from one declaration.
template <const auto& kCallable>
struct Derived {
    static constexpr std::size_t kSlots = kCallable.parameters.size();

    static constexpr auto display_name = compiled_text<kCallable, &write_display_name<kSlots>>();
    static constexpr auto doc = compiled_text<kCallable, &write_doc<kSlots>>();

    static constinit inline const std::array<InternedName, kSlots> names =
        interned_names(kCallable, std::make_index_sequence<kSlots>{});

    static constexpr CallSignature signature = {
        .display_name = display_name.view(),
        .style = kCallable.owner->style,
        .parameters = kCallable.parameters,
        .names = names,
        .positional_count = kCallable.positional_count(),
        .positional_only_count = kCallable.count_of(ParameterKind::PositionalOnly),
        .required_count = kCallable.required_positional_count(),
    };
};

}  // namespace detail

template <std::size_t N>
consteval Callable<N> method(const ClassDeclaration& owner, std::string_view name, const Parameter (&parameters)[N],
                             std::string_view doc, game::SourceLocation where = game::SourceLocation::current()) {
    return detail::checked(Callable<N>{&owner, name, std::to_array(parameters), doc, where});
}
consteval Callable<0> method(const ClassDeclaration& owner, std::string_view name, std::string_view doc,
                             game::SourceLocation where = game::SourceLocation::current()) {
    return detail::checked(Callable<0>{&owner, name, {}, doc, where});
}
template <std::size_t N>
consteval Callable<N> constructor(const ClassDeclaration& owner, const Parameter (&parameters)[N], std::string_view doc,
                                  game::SourceLocation where = game::SourceLocation::current()) {
    return detail::checked(Callable<N>{&owner, "__new__", std::to_array(parameters), doc, where});
}
consteval Callable<0> constructor(const ClassDeclaration& owner, std::string_view doc,
                                  game::SourceLocation where = game::SourceLocation::current()) {
    return detail::checked(Callable<0>{&owner, "__new__", {}, doc, where});
}

// The display name, "Boards.step()", that the callable's messages begin with.
template <const auto& kCallable>
inline constexpr std::string_view display_name = detail::Derived<kCallable>::display_name.view();

// The parameters as binding takes them.
template <const auto& kCallable>
inline constexpr const CallSignature& signature_of = detail::Derived<kCallable>::signature;

// The doc of the class whose constructor this is, for its Py_tp_doc slot.
template <const auto& kConstructor>
inline constexpr const char* class_doc = detail::Derived<kConstructor>::doc.c_str();

// A call's arguments bound to the parameters, one slot each in parameter
// order: borrowed references, null for a parameter not given.
template <const auto& kCallable>
struct Arguments {
    static constexpr std::size_t kSlots = kCallable.parameters.size();

    PyObject* operator[](std::size_t slot) const noexcept { return slots[slot]; }
    // The name that messages give the argument in `slot`: "Boards.step(): argument 'row'".
    static constexpr ArgumentName name(std::size_t slot) noexcept {
        return {display_name<kCallable>, kCallable.parameters[slot].name};
    }

    std::array<PyObject*, kSlots> slots;  // filled by binding, not before
};

namespace detail {

enum class Convention : std::uint8_t { NoArguments, OneArgument, FastCall };

// As Argument Clinic picks it: no parameters take none, one positional-only
// parameter takes the object itself, any other list takes a vector call; the
// first two leave the argument checks to the interpreter.
template <std::size_t N>
constexpr Convention convention_of(const Callable<N>& callable) noexcept {
    if (N == 0) return Convention::NoArguments;
    if (N == 1 && callable.parameters[0].kind == ParameterKind::PositionalOnly && callable.parameters[0].required()) {
        return Convention::OneArgument;
    }
    return Convention::FastCall;
}

template <const auto& kCallable, auto kBody>
PyObject* no_arguments_entry(PyObject* self, PyObject* /*unused*/) noexcept {
    return call_envelope([&] { return kBody(self, Arguments<kCallable>{}); }, kCallable.where);
}

template <const auto& kCallable, auto kBody>
PyObject* one_argument_entry(PyObject* self, PyObject* argument) noexcept {
    return call_envelope([&] { return kBody(self, Arguments<kCallable>{{argument}}); }, kCallable.where);
}

// Binding rarely fails: its failure is kept off the path of the call.
template <const auto& kCallable, auto kBody>
PyObject* fastcall_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return call_envelope(
        [&]() -> Outcome<PyRef> {
            Arguments<kCallable> arguments;
            if (Status bound = bind_fastcall(signature_of<kCallable>, args, nargs, kwnames, arguments.slots);
                !bound.ok()) [[unlikely]] {
                return bound.take_error();
            }
            return kBody(self, std::as_const(arguments));
        },
        kCallable.where);
}

}  // namespace detail

// The method table's entry of `kMethod`, whose body is `kBody`:
// Outcome<PyRef> (PyObject* self, const Arguments<kMethod>&).
template <const auto& kMethod, auto kBody>
PyMethodDef method_def() noexcept {
    static_assert(!kMethod.is_constructor(), "a constructor is the class's tp_new: new_entry");
    constexpr detail::Convention convention = detail::convention_of(kMethod);
    const char* name = kMethod.name.data();
    const char* doc = detail::Derived<kMethod>::doc.c_str();
    if constexpr (convention == detail::Convention::NoArguments) {
        return {name, as_method(&detail::no_arguments_entry<kMethod, kBody>), METH_NOARGS, doc};
    } else if constexpr (convention == detail::Convention::OneArgument) {
        return {name, as_method(&detail::one_argument_entry<kMethod, kBody>), METH_O, doc};
    } else {
        return {name, as_method(&detail::fastcall_entry<kMethod, kBody>), METH_FASTCALL | METH_KEYWORDS, doc};
    }
}

// The end of a method table.
inline constexpr PyMethodDef kMethodTableEnd = {nullptr, nullptr, 0, nullptr};

// The tp_new of the class whose constructor is `kConstructor`, whose body is
// `kBody`: Outcome<PyRef> (PyTypeObject* type, const Arguments<kConstructor>&).
template <const auto& kConstructor, auto kBody>
PyObject* new_entry(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
    static_assert(kConstructor.is_constructor());
    return call_envelope(
        [&]() -> Outcome<PyRef> {
            Arguments<kConstructor> arguments;
            if (Status bound = bind_tuple_and_dict(signature_of<kConstructor>, args, kwargs, arguments.slots);
                !bound.ok()) [[unlikely]] {
                return bound.take_error();
            }
            return kBody(type, std::as_const(arguments));
        },
        kConstructor.where);
}

}  // namespace quorvels::python
