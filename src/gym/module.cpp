/*
 * Gives Python the module on import: the exported init function asks the single-phase holder for
 * it, and module_body adds the class to it.
 */
#include "gym/module.h"

#include "gym/quorvels_class.h"
#include "python/envelope.h"
#include "python/public_names.h"
#include "python/single_phase_module.h"

namespace quorvels::gym {
namespace {

constexpr std::string_view kSubinterpreterRefusal =
    "quorvels_gym does not support subinterpreters; see the section \"Subinterpreters\" in the "
    "quorvels_gym README";

constinit SinglePhaseModule gym_module("quorvels_gym", "A Python module implemented in C++.", kSubinterpreterRefusal,
                                       module_body);

}  // namespace

Status module_body(PyObject* module) {
    // Obtained before anything is bound, so a failure here leaves the module without the name.
    Outcome<PyObject*> class_object = get_class_object();
    if (!class_object.ok()) return class_object.take_error();
    return python::add_public_name(module, kClassName, class_object.value());
}

}  // namespace quorvels::gym

PyMODINIT_FUNC PyInit_quorvels_gym();

// The import system looks this symbol up as PyInit_ plus the module name, so both must change
// together.
PyMODINIT_FUNC PyInit_quorvels_gym() {
    return quorvels::python::call_envelope([] { return quorvels::gym::gym_module.get_or_create(); });
}
