// The items one call of the dispatcher keeps for its own duration, handed to the operation
// steps: they read the cursor, A, B and key, and may set error, result and resultText and
// replace block.
#pragma once

#include <cstdint>

#include "base/records.h"

struct CallContext {
  // The dispatcher sets the first three and zeroes the rest up to `created`; block, A and B
  // are written before they are read (the block by the lookup, A and B by the string step).
  CallContext(int32_t callCode, HostFile* callFile, Slot* arguments)
      : code(callCode), file(callFile), cursor(arguments) {}

  int32_t code;
  int32_t error = 0;  // 0 success, -1 failed and already reported, else a host error code
  HostFile* file;
  Slot* cursor;           // next argument slot to read
  int32_t startTime = 0;  // trace start time
  bool created = false;   // this call created the control block
  EntryResult result = 0;
  Drv_KCB* key = nullptr;             // the key of a key operation
  HostString resultText{nullptr, 0};  // text answer for the host's string stack
  Drv_FCB* block;                     // the file's control block, or null
  HostString a;                       // string argument A (top of the stack)
  HostString b;                       // string argument B

  // Reads the next argument slot (0 when the block has no slot pointer).
  Slot nextSlot();
};
