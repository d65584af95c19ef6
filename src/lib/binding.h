// Binding and conversion of call arguments: the one header the call path
// includes for them.
#pragma once

#include "lib/bind_fastcall.h"
#include "lib/call_signature.h"
#include "lib/conversions.h"
#include "lib/step_arguments.h"
