// The items one call of the dispatcher keeps for its own duration, handed to the operation
// steps: they read the cursor, A, B and key, and may set error, result and resultText and
// replace block.
#pragma once

#include <cstdint>

#include "base/records.h"
#include "host/protected_run.h"

// The context is the protected frame the entry runs the call in (its frame object derives
// from it), so that the frame and the context are one address for the dispatcher and the
// steps.
struct CallContext : CPPEH {
  // The entry sets the first three and zeroes the result, the one item the usual call may
  // read without writing it first, and the texts of A and B, which a call that ends in a
  // fault gives back; the dispatcher sets error before anything reads it, and its full steps
  // set the rest (resetForFullSteps) or write it before reading (block by the lookup, A and
  // B by the string step). The usual call reads neither the key nor A: its rows take no key
  // and no text.
  CallContext(int32_t frameKind, int32_t callCode, HostFile* callFile, Slot* arguments)
      : CPPEH(frameKind), code(callCode), file(callFile), cursor(arguments) {
    a.text = nullptr;
    b.text = nullptr;
  }

  int32_t code;
  HostFile* file;
  Slot* cursor;  // next argument slot to read
  EntryResult result = 0;
  Drv_KCB* key;   // the key of a key operation
  HostString a;   // string argument A (top of the stack)
  int32_t error;  // 0 success, -1 failed and already reported, else a host error code
  // Read only by the full steps, which set them first.
  HostString resultText;  // text answer for the host's string stack
  int32_t startTime;      // trace start time
  int32_t created;        // this call created the control block (1)
  Drv_FCB* block;         // the file's control block, or null
  HostString b;           // string argument B

  // The items the full steps read before they may have written them.
  void resetForFullSteps() {
    key = nullptr;
    error = 0;
    resultText = {nullptr, 0};
    startTime = 0;
    created = 0;
  }

  // Reads the next argument slot (0 when the block has no slot pointer).
  Slot nextSlot();
};
