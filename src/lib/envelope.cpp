/*
 * Writes the panic report first, then carries the same text into a pending panic error.
 */
#include "lib/envelope.h"

namespace quorvels::lib {

PendingError foreign_exception_to_panic(const char* what, game::SourceLocation where) {
    game::write_panic_report(what, where);
    return PendingError::panic(what);
}

}  // namespace quorvels::lib
