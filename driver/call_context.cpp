// Reading the argument block of one call.
#include "driver/call_context.h"

Slot CallContext::nextSlot() {
  if (!cursor) return 0;
  return *cursor++;
}
