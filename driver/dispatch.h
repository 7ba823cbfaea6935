// Dispatch: the one procedure every operation passes through (twelve steps, the same for
// every code). Called by the protected frame of the entry function; may run nested inside
// another call of itself on the same thread.
#pragma once

#include <cstdint>

#include "base/records.h"
#include "driver/call_context.h"

// Runs the call the context names (code, file and argument slots set, the rest as the
// context's constructor leaves it); the answer is left in call.result.
void Dispatch(CallContext& call);
