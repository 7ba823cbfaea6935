// The host's per-thread error code and file, inside the host library: every file statement
// starts by clearing them, and they are nearly always clear already, so the statement tests
// them inline and calls Qor$clearerror only when there is something to clear.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/records.h"

namespace host {

// The code and file are plain data in initial-exec TLS: every statement reads and clears them,
// and this library is loaded with the program, so an access is one thread-pointer load, not a
// __tls_get_addr call with a guard for constructed objects. The texts, which need a
// destructor per thread, live apart (host/errors.cpp) and are touched only when an error sets
// or reads them.
// The code and the texts' mark share the first eight bytes, so that the statement's test is
// two loads and one comparison.
struct ErrorCore {
  int32_t code;
  uint32_t hasTexts;  // nonzero: a text may be non-empty, clearing must empty them
  HostFile* file;
};

extern constinit __attribute__((tls_model("initial-exec"))) thread_local ErrorCore currentError;

inline bool errorStateClear() {
  const ErrorCore& state = currentError;
  uint64_t head;
  static_assert(offsetof(ErrorCore, hasTexts) + sizeof state.hasTexts == sizeof head);
  std::memcpy(&head, &state, sizeof head);
  return (head | reinterpret_cast<uintptr_t>(state.file)) == 0;
}

}  // namespace host
