// Hooks into the step rules and console reports.
#include "testing_module.h"

namespace quorvels::testing {

void add_game_functions(MethodTable& /*table*/) {}

}  // namespace quorvels::testing
