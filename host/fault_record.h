// What the host keeps of a processor fault while a protected frame reports it: the exception
// record, the machine context and the return addresses captured at the fault. Shared by the
// protected call and the fault services; internal to the host runtime.
#pragma once

#include "platform/exception_info.h"

namespace host {

constexpr int kMaxFaultFrames = 64;

struct FaultRecord {
  EXCEPTION_RECORD exception;
  CONTEXT context;
  void* frames[kMaxFaultFrames];  // innermost first, starting at the faulting instruction
  int frameCount;
};

// The fault the calling thread's innermost reporting frame is handling (during its Filter and
// OnFault), or null.
FaultRecord* reportedFault();

}  // namespace host
