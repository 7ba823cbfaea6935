// The life of a file's control block: creation, binding to the declaration (which builds the
// field list from the record layout and refuses layouts the driver cannot serve), re-binding
// and release. Each answers an error code (0 success).
#pragma once

#include <cstdint>

#include "base/records.h"
#include "driver/block_services.h"

int32_t CreateControlBlock(HostFile* file);
int32_t BindControlBlock(HostFile* file, const DrvReg* registration, bool again);
int32_t ReleaseControlBlock(HostFile* file);
// Tells the host that the declaration's block is there (Qor$activate_drv, mode 0): at the end
// of every binding, and again after a close or open of a file that stays registered.
void ActivateControlBlock(HostFile* file);
// Builds block->fields from the declaration's layout (part of binding).
int32_t BuildFieldList(Drv_FCB* block);
// Frees a field list of `count` entries (texts included).
