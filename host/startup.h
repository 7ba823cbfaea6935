// Library start-up and shutdown, and per-thread storage. A library describes itself to the
// host with a ModuleDescriptor: its units' start-up and shutdown routines and the size of its
// per-thread block. The library's load and unload call its library entry with reasons 1 and 0,
// which hand over to __sysinit and __systerm; thread attach and detach (2, 3) hand over to
// __systhrinit and __systhrterm.
//
// THR$GetInstance answers the calling thread's copy of a module's per-thread block: zero-filled
// when the thread first asks (or at __systhrinit), freed when the thread ends or at
// __systhrterm. Thread-safe.
#pragma once

#include <cstdint>

#include "base/export.h"

struct ModuleUnit {
  void (*startup)();   // may be null
  void (*shutdown)();  // may be null
};

struct ModuleDescriptor {
  const char* name;
  const ModuleUnit* units;
  uint32_t unitCount;
  uint32_t threadStorageSize;  // bytes of the per-thread block, 0 for none
  void* hostPrivate;           // the host's bookkeeping; zero in the descriptor
};

extern "C" {
// Runs the units' start-up routines in order; answers nonzero for success. It also ignores
// SIGXFSZ while the signal has its default action, so that a write past the file-size limit
// fails instead of ending the process (a handler the program set is kept).
QOR_HOST_API int32_t __sysinit(void* instance, ModuleDescriptor* module, void* reserved);
// Runs the units' shutdown routines in reverse order and frees the module's per-thread
// blocks; answers nonzero.
QOR_HOST_API int32_t __systerm(ModuleDescriptor* module);
QOR_HOST_API int32_t __systhrinit(ModuleDescriptor* module);
QOR_HOST_API int32_t __systhrterm(ModuleDescriptor* module);
// The calling thread's per-thread block of the module (null when it has none or memory is
// refused).
QOR_HOST_API void* THR$GetInstance(ModuleDescriptor* module);
}
