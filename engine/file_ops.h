// The engine's whole-file operations (open, close, create, remove, copy, rename, empty) and
// its hooks into the control block's life (setup at creation and binding, teardown at
// release, text-changed when a name, owner or driver string is replaced). Each takes the
// file's control block and answers an error code (0 success).
#pragma once

#include <cstdint>

#include "base/records.h"

namespace engine {

int32_t openFile(Drv_FCB* block, int32_t mode);
// Writes back, commits and closes; the file is closed and its FileBuffer freed even when the
// write-back or commit fails, which answers 5.
int32_t closeFile(Drv_FCB* block);
int32_t createFile(Drv_FCB* block);
int32_t removeFile(Drv_FCB* block);
int32_t copyFile(Drv_FCB* block, const char* target);
int32_t renameFile(Drv_FCB* block, const char* target);
int32_t emptyFile(Drv_FCB* block);

// flag 1: the block was just created (nothing to do); flag 0: it was bound to its
// declaration (switch defaults, marker, oemCopy). Answers 0, or 8 when memory is refused.
int32_t setupHook(Drv_FCB* block, int32_t flag);
void teardownHook(Drv_FCB* block);
// which: 0 name, 1 owner, 2 driver string. Answers 0.
int32_t textChangedHook(Drv_FCB* block, int32_t which);

}  // namespace engine
