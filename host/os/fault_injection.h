// Fault injection for tests: makes chosen operating-system calls of the host fail, by swapping
// entries of the call table (host/os/os_calls.h) for counting wrappers while a FaultInjector is
// alive. Nothing outside this file and the tests knows about it.
//
// Typical fault loop: for n = 1, 2, ...: construct an injector, arm the nth call, run the
// workload, check what the program was told against what is on disk, and stop once
// faultsInjected() is 0 (the workload made fewer than n such calls).
//
// Threads: the counters are atomic, so the workload may run on several threads; construct,
// arm and destroy the injector while no host operation runs. Only one injector may be alive at
// a time (a second one aborts the process with a message).
#pragma once

#include <cstdint>

#include "base/export.h"
#include "host/os/os_calls.h"

namespace host {

// The call-table entries a fault can target; anyFile counts every file entry together (all
// entries except the memory ones).
enum class OsCall {
  open,
  close,
  pread,
  pwrite,
  fstat,
  lseek,
  stat,
  fsync,
  ftruncate,
  fcntlLock,
  unlink,
  rename,
  renameNoReplace,
  linkat,
  anyFile,
};

class QOR_HOST_API FaultInjector {
 public:
  // Wraps every entry of the table except free; counting starts at 0 with no fault armed.
  FaultInjector();
  // Puts back the entries that were in the table at construction.
  ~FaultInjector();
  FaultInjector(const FaultInjector&) = delete;
  FaultInjector& operator=(const FaultInjector&) = delete;

  // The nth call (1-based, counted since construction) of `call` fails with errnoValue and
  // does nothing, except that a failing close still releases the descriptor, as Linux does.
  // With persistent, every later call fails too. Replaces the previous call fault.
  void failCall(OsCall call, uint64_t nth, int errnoValue, bool persistent = false);
  // The nth pwrite stores only the first half of its bytes (none of a single byte) and
  // answers that count, as a write cut short does.
  void shortWrite(uint64_t nth);
  // A disk with `bytes` bytes left: a pwrite that needs more stores what still fits and
  // answers that count; once nothing is left, pwrite fails with ENOSPC.
  void diskFullAfter(uint64_t bytes);
  // The nth allocation (malloc, calloc and realloc counted together) answers null with errno
  // ENOMEM; realloc leaves the old block as it was. With persistent, every later one too.
  void failAllocation(uint64_t nth, bool persistent = false);

  // Calls of `call` (or of every file entry, for anyFile) seen since construction.
  uint64_t calls(OsCall call) const;
  // Allocations seen since construction.
  uint64_t allocations() const;
  // Faults injected since construction: failed calls, short writes, writes cut by the full
  // disk, refused allocations.
  uint64_t faultsInjected() const;

 private:
  OsCalls saved_;
};

}  // namespace host
