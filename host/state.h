// The host's state services: the checks and updates the dispatcher asks for around every
// operation (see the state rules in the project's README), the registry of active files, and
// the driver-change services. Thread-safe for different files.
#pragma once

#include <cstdint>

#include "base/export.h"
#include "base/records.h"

extern "C" {
// Answers 0 to let the operation run, or the error code to report. Clears requestFlags.
QOR_HOST_API int32_t _drv_check_state(Drv_FCB* block, Drv_KCB* key, int32_t code, HostString a);
// Maintains stateFlags and sets this call's requestFlags.
QOR_HOST_API void _drv_update_state(Drv_FCB* block, Drv_KCB* key, int32_t code, int32_t error,
                                    int32_t created);
// Registers the file as active with the given mode (the remaining words are the host's) and
// hands the declaration's keys and memos to its control block, making the block the file
// of each handed-over key that has none.
QOR_HOST_API void Qor$activate_drv(HostFile* file, int32_t mode, int32_t a, int32_t b, int32_t c,
                                   int32_t d, int32_t e);
// Registers the file as not active, and clears the file of each of its keys that still
// names the block the activation handed them to.
QOR_HOST_API void Qor$deactivate_drv(HostFile* file);
// Destroys the driver's side of the declaration (a RELEASE through its driver) on a thread.
QOR_HOST_API void QOR$FILE_DESTROY(HostFile* file, int32_t thread);
// Attaches the driver registered under `driverName`; answers 0 (false) for an unknown one.
QOR_HOST_API int32_t Qor$CHANGE_FILE(HostFile* file, const char* driverName);
// Attaches the driver whose registration record is at `registration`; answers nonzero on
// success.
QOR_HOST_API int32_t Qor$CHANGE_DRIVER(HostFile* file, intptr_t registration);
// The calling thread's number.
QOR_HOST_API int32_t Qor$THREAD();
QOR_HOST_API int32_t Qor$getLogoutNumber(HostFile* file);
}

namespace host {
// The mode the file was last registered with through Qor$activate_drv, or -1 while it is not
// active (and for a null file).
QOR_HOST_API int32_t activeMode(const HostFile* file);
}  // namespace host
