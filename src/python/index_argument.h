// Integer arguments that must lie in a range, as the modules' callables take
// counts, indexes, seeds and the words of a state: one reader for signed and
// one for unsigned ranges, with the same checks and messages.
#pragma once

#include "python/python_api.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "python/pending_error.h"

namespace quorvels::python {

// What a reader takes for an integer: an int or any object with __index__,
// or an int (a subclass included) only.
enum class IntegerForms : std::uint8_t { WithIndex, IntOnly };

// The start of a reader's messages, "Boards(): argument 'n' must be an
// integer from 1 to 67108864": composed by the function it is made from
// (which must outlive it), and only for a failure.
class RangeText {
public:
    template <class Compose>
    RangeText(const Compose& compose) noexcept  // implicit: every caller passes a lambda
        : compose_(&compose), call_([](const void* function) { return (*static_cast<const Compose*>(function))(); }) {}

    std::string operator()() const { return call_(compose_); }

private:
    const void* compose_;
    std::string (*call_)(const void*);
};

// The value of `given` when it lies in low to high. Otherwise TypeError for
// an object that is not an integer and ValueError for an integer outside the
// range, both with the message range_text() + ", not " + the quoted type name
// or the integer; a failing __index__ comes back through
// argument_error(parameter_name). May run Python code (__index__, str of the
// integer).
Outcome<long long> integer_in_range(PyObject* given, long long low, long long high, std::string_view parameter_name,
                                    RangeText range_text);

// The same for 0 to `high`, which may be as large as 2**64 - 1.
Outcome<std::uint64_t> unsigned_in_range(PyObject* given, std::uint64_t high, IntegerForms forms,
                                         std::string_view parameter_name, RangeText range_text);

}  // namespace quorvels::python
