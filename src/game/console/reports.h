// The two reports of the game on standard output: the help text and the
// elapsed-time line.
#pragma once

#include "game/console/clock.h"

namespace quorvels::game {

// Writes the nine help pieces, each through its own print_stdout; panics if a write fails.
void print_help();

// Writes "代码执行时间: <duration since start>\n" through one print_stdout; panics
// if a write fails. The time is measured before it is formatted.
void print_elapsed(ClockReading start);

}  // namespace quorvels::game
