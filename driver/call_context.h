// The items one call of the dispatcher keeps for its own duration, handed to the operation
// steps: they read the cursor, A, B and key, and may set error, result and resultText and
// replace block.
#pragma once

#include <cstdint>

#include "base/records.h"

struct CallContext {
  int32_t code;
  HostFile* file;
  Slot* cursor;    // next argument slot to read
  Drv_FCB* block;  // the file's control block, or null
  int32_t error;   // 0 success, -1 failed and already reported, else a host error code
  EntryResult result;
  HostString resultText;  // text answer for the host's string stack
  Drv_KCB* key;           // the key of a key operation
  HostString a;           // string argument A (top of the stack)
  HostString b;           // string argument B
  bool created;           // this call created the control block
  int32_t startTime;      // trace start time

  // Reads the next argument slot (0 when the block has no slot pointer).
  Slot nextSlot();
};
