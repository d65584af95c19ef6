/*
 * Holds the constant parameter lists of the constructor, which takes nothing, and of step, whose
 * five parameters are all required and may be given by position or keyword.
 */
#include "gym/signatures.h"

#include <iterator>

namespace quorvels::gym {
namespace {

using python::InternedName;

// The order is the slot order of binding, so "player" is slot 0 and "grow" slot 4.
constinit const InternedName step_parameter_names[] = {
    InternedName("player"), InternedName("row"), InternedName("col"), InternedName("dir"), InternedName("grow"),
};
// Stops the build if a parameter is added here but not to the declaration, or the other way round.
static_assert(std::size(step_parameter_names) == kStepArity);

}  // namespace

constinit const python::CallSignature kNewSignature = {
    .class_name = "Quorvels",
    .callable_name = "__new__",
    .positional_names = {},
    .positional_only_count = 0,
    .required_count = 0,
    .keyword_only = {},
};

constinit const python::CallSignature kStepSignature = {
    .class_name = "Quorvels",
    .callable_name = "step",
    .positional_names = step_parameter_names,
    .positional_only_count = 0,
    .required_count = kStepArity,
    .keyword_only = {},
};

}  // namespace quorvels::gym
