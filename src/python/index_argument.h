// An integer argument that must lie in a range, as the modules' callables
// take counts and indexes.
#pragma once

#include "python/python_api.h"

#include <string_view>

#include "python/pending_error.h"

namespace quorvels::python {

// The value of `given` (an int or any object with __index__) when it lies in
// low to high. Otherwise TypeError for an object without __index__ and
// ValueError for an integer outside the range, both with the message
// `range_text` + ", not " + the quoted type name or the integer; a failing
// __index__ comes back through argument_error(parameter_name). May run Python
// code (__index__, str of the integer).
Outcome<long long> integer_in_range(PyObject* given, long long low, long long high, std::string_view parameter_name,
                                    std::string_view range_text);

}  // namespace quorvels::python
