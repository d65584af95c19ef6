// The names of the shared CPython layer that the quorvels_gym module's code
// uses unqualified.
#pragma once

#include "python/binding.h"
#include "python/envelope.h"
#include "python/pending_error.h"
#include "python/process_slots.h"
#include "python/py_ref.h"
#include "python/single_phase_module.h"

namespace quorvels::gym {

using python::argument_error;
using python::call_envelope;
using python::call_envelope_unraisable;
using python::conversion_error;
using python::InternedName;
using python::MessageStrCell;
using python::object_text;
using python::OnceCell;
using python::Outcome;
using python::panic_on_api_failure;
using python::PendingError;
using python::PyRef;
using python::SinglePhaseModule;
using python::Status;
using python::string_text;
using python::Success;
using python::type_qualname_text;

}  // namespace quorvels::gym
