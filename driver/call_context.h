// The items one call of the dispatcher keeps for its own duration, handed to the operation
// steps: they read the cursor, A, B and key, and may set error, result and resultText and
// replace block.
#pragma once

#include <cstdint>

#include "base/records.h"

struct CallContext {
  // The entry sets the first three and zeroes the rest but block and B: the block is written
  // by the lookup before it is read, B by the string step, and A is zero unless the string
  // step takes it.
  CallContext(int32_t callCode, HostFile* callFile, Slot* arguments)
      : code(callCode), file(callFile), cursor(arguments) {}

  int32_t code;
  int32_t error = 0;  // 0 success, -1 failed and already reported, else a host error code
  HostFile* file;
  Slot* cursor;  // next argument slot to read
  // The zeroed items side by side, so that the entry clears them with a few wide stores.
  EntryResult result = 0;
  Drv_KCB* key = nullptr;             // the key of a key operation
  HostString resultText{nullptr, 0};  // text answer for the host's string stack
  HostString a{nullptr, 0};           // string argument A (top of the stack)
  int32_t startTime = 0;              // trace start time
  int32_t created = 0;                // this call created the control block (1)
  Drv_FCB* block;                     // the file's control block, or null
  HostString b;                       // string argument B

  // Reads the next argument slot (0 when the block has no slot pointer).
  Slot nextSlot();
};
