// The names of the operation codes (base/operation_codes.h), for the trace log and the script
// runner. One table (host/operations.cpp) holds them.
#pragma once

#include <cstdint>

#include "base/export.h"
#include "base/operation_codes.h"

extern "C" {
// The operation's name ("NEXT", "OPEN", ...), or "OP<code>" text for codes without one.
// Static text (a per-thread buffer for unnamed codes), never null.
QOR_HOST_API const char* Qor$OperationName(int32_t code);
}
