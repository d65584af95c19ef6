/*
 * Slow path for the arguments of a step call, taken when convert_plain declines: every slot is
 * converted again from the first, through to_int8 and then to_bool.
 */
#include "lib/step_arguments.h"

#include "lib/conversions.h"

namespace quorvels::lib {

Outcome<StepArguments> convert_step_arguments_general(std::span<PyObject* const, kStepArity> slots) {
    std::int8_t integers[kStepArity - 1];
    for (std::size_t i = 0; i < kStepArity - 1; ++i) {
        Outcome<std::int8_t> converted = to_int8(slots[i]);
        if (!converted.ok()) return argument_error(kStepSignature.positional_names[i].text(), converted.take_error());
        integers[i] = converted.value();
    }
    // The flag sits in the last slot, so to_bool runs only after all the integers converted.
    Outcome<bool> grow = to_bool(slots[kStepArity - 1]);
    if (!grow.ok()) return argument_error(kStepSignature.positional_names[kStepArity - 1].text(), grow.take_error());
    return StepArguments{integers[0], integers[1], integers[2], integers[3], grow.value()};
}

}  // namespace quorvels::lib
