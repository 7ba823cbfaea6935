// The host's per-thread error code and file, inside the host library: every file statement
// starts by clearing them, and they are nearly always clear already, so the statement tests
// them inline and calls Qor$clearerror only when there is something to clear.
#pragma once

#include <cstdint>

#include "base/records.h"

namespace host {

// The code and file are plain data in initial-exec TLS: every statement reads and clears them,
// and this library is loaded with the program, so an access is one thread-pointer load, not a
// __tls_get_addr call with a guard for constructed objects. The texts, which need a
// destructor per thread, live apart (host/errors.cpp) and are touched only when an error sets
// or reads them.
struct ErrorCore {
  int32_t code;
  bool hasTexts;  // a text may be non-empty: clearing must empty them
  HostFile* file;
};

extern __attribute__((tls_model("initial-exec"))) thread_local ErrorCore currentError;

inline bool errorStateClear() {
  const ErrorCore& state = currentError;
  return state.code == 0 && state.file == nullptr && !state.hasTexts;
}

}  // namespace host
