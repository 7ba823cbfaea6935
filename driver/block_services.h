// What the properties and design time take from the driver's core: its registration record,
// the per-thread conversion buffer of property answers, a control block made and bound for a
// declaration, and freeing a field list. They include this header and no other of the driver,
// so the dispatcher, the control blocks and the lock stay free to change behind it.
#pragma once

#include <cstdint>

#include "base/export.h"
#include "base/records.h"

extern "C" {
extern QOR_DRIVER_EXPORT const DrvReg Asc$DrvReg;
}

// The calling thread's 100-byte conversion buffer for property answers; null when the
// thread's storage cannot be made.
constexpr uint32_t kConversionBufferSize = 100;
char* conversionBuffer();

// Gives a declaration that has no control block one, made and bound the way the dispatcher
// does before a file's first operation, under the driver lock. Answers 0 (also when the
// declaration has a block already), or the error of the making or the binding, which leaves
// the declaration without a block.
int32_t prepareControlBlock(HostFile* file);

// Frees a field list made at binding (the fields, their names and pictures).
void FreeFieldList(Drv_FLD* fields, uint32_t count);
