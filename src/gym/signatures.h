// The declarations of the Quorvels callables (python/method.h), from which
// their text signatures, display names, bindings and method-table entries
// derive. The class's messages keep the module's fixed wording:
// "Quorvels.__new__()", and "takes N positional arguments" for every N.
#pragma once

#include <cstddef>

#include "gym/python_layer.h"
#include "gym/quorvels_class.h"
#include "python/method.h"

namespace quorvels::gym {

inline constexpr python::ClassDeclaration kQuorvelsClass = {
    .name = kClassName,
    .style = {.constructor_as_class_call = false, .singular_for_one = false},
};

// Each file that includes this has its own copy of the declarations (not
// `inline`): a declaration holds the std::source_location of its line, which
// GCC would otherwise tie to one file's copy, and a link without link-time
// optimisation (the sanitizer build) would then refer to a copy it dropped.

// Quorvels(): no parameters at all.
constexpr auto kNew = python::constructor(kQuorvelsClass, "");

// help(): no parameters.
constexpr auto kHelp = python::method(kQuorvelsClass, "help", "");

// step(player, row, col, dir, grow): all five required, none positional-only,
// no keyword-only parameters.
constexpr auto kStep =
    python::method(kQuorvelsClass, "step",
                   {python::positional("player"), python::positional("row"), python::positional("col"),
                    python::positional("dir"), python::positional("grow")},
                   "");
inline constexpr std::size_t kStepArity = kStep.parameters.size();

}  // namespace quorvels::gym
