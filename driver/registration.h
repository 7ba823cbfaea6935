// The driver's two exported names (the registration record and the entry function), its
// process-wide lock and its per-thread storage.
#pragma once

#include <cstdint>

#include "base/export.h"
#include "base/records.h"
#include "driver/block_services.h"
#include "host/startup.h"
#include "platform/critical_section.h"

extern "C" {
QOR_DRIVER_EXPORT EntryResult ASCII(int32_t code, HostFile* file, Slot* arguments);
}

// Guards the lookup, creation and re-binding of control blocks. Exists from library start-up
// to shutdown.
extern CRITICAL_SECTION driverLock;

// The driver's module descriptor (start-up creates driverLock; per-thread block of 100 bytes).
extern ModuleDescriptor driverModule;

// The library entry (module instance, reason code, reserved word); nonzero for success.
int32_t DriverLibraryEntry(void* instance, uint32_t reason, void* reserved);
