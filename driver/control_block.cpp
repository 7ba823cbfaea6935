// Creation, binding, re-binding and release of a file's control block. The block and every
// text it holds come from the host's allocator (_calloc/_malloc, freed with _free), so tests
// can refuse any of these allocations.
#include "driver/control_block.h"

#include <new>

#include "base/error_codes.h"
#include "driver/driver_lock.h"
#include "driver/host_string.h"
#include "engine/file_ops.h"
#include "host/dictionary/dictionary_errors.h"
#include "host/os/memory.h"
#include "host/state.h"
#include "host/texts.h"
#include "host/trace_file.h"
#include "props/key_objects.h"

namespace {

// Takes the name, owner and driver string anew from the declaration, all three or none: a
// refused copy keeps the texts as they were and answers 8, rather than leaving a missing text
// to be reported later as a missing name.
int32_t copyTexts(Drv_FCB* block, const HostFile* file) {
  char* name = nullptr;
  char* owner = nullptr;
  char* options = nullptr;
  // Every copy is attempted, so that what was made can be freed in one place.
  bool copied = copyHostText(file->declaredName, &name);
  copied = copyHostText(file->ownerText, &owner) && copied;
  copied = copyHostText(file->driverOptions, &options) && copied;
  if (!copied) {
    _free(name);
    _free(owner);
    _free(options);
    return kNoMemory;
  }
  _free(block->fileName);
  block->fileName = name;
  _free(block->owner);
  block->owner = owner;
  _free(block->driverString);
  block->driverString = options;
  return 0;
}

}  // namespace

int32_t CreateControlBlock(HostFile* file) {
  auto* block = static_cast<Drv_FCB*>(_calloc(1, sizeof(Drv_FCB)));
  storeControlBlock(file, block);
  if (!block) return kNoMemory;
  // Until the first binding completes, the block is half made: a processor fault on the way
  // leaves it attached, and the mark has the next call dispose of it and start afresh.
  block->disposePending = 1;
  block->hostFile = file;
  if (int32_t error = copyTexts(block, file)) return error;
  block->trace = new (std::nothrow) TraceFile("ASCII", block);
  // Every later step expects the trace object; without it the block is not usable.
  if (!block->trace) return kNoMemory;
  return engine::setupHook(block, 1);
}

int32_t prepareControlBlock(HostFile* file) {
  int32_t error = 0;
  const bool locked = enterDriverLock(file);
  if (file->controlBlock == nullptr) {
    error = CreateControlBlock(file);
    if (error == 0) error = BindControlBlock(file, &Asc$DrvReg, false);
    if (error != 0 && file->controlBlock != nullptr) ReleaseControlBlock(file);
  }
  leaveDriverLock(locked);
  return error;
}

int32_t BindControlBlock(HostFile* file, const DrvReg* registration, bool again) {
  Drv_FCB* block = file->controlBlock;
  if (again) {
    if (int32_t error = copyTexts(block, file)) return error;
  }
  block->recordBuffer = file->hostRecordBuffer;
  block->recordSize = file->hostRecordLength;
  if (registration) block->registration = registration;
  // attributeBits 0x02..0x40 become attributes 0x01..0x20; 0x40 and 0x80 are the block's own.
  block->attributes =
      static_cast<uint8_t>((block->attributes & 0xC0) | ((file->attributeBits >> 1) & 0x3F));

  int32_t error = BuildFieldList(block);
  if (error) return error;
  // The text driver serves neither keys nor memos: such a declaration is refused outright.
  // Key objects the driver made itself for an earlier block are not the host's list.
  if (file->hostKeyCount != 0 && file->keyObjects && !driverMadeKeyObjects(file)) {
    error = _DFSetKeyerror(nullptr, 2, nullptr, nullptr);
    ReleaseControlBlock(file);
    return error;
  }
  if (file->hostMemoCount != 0 && file->memoHandles) {
    error = _DFSetMemoerror(nullptr, 2, nullptr, nullptr);
    ReleaseControlBlock(file);
    return error;
  }
  error = engine::setupHook(block, 0);
  if (error) return error;
  ActivateControlBlock(file);
  // The activation handed this block its keys; the objects the program holds follow them.
  adoptKeyObjects(block);
  if (!again) block->disposePending = 0;  // made whole
  return 0;
}

void ActivateControlBlock(HostFile* file) {
  Qor$activate_drv(file, 0, 0, 0, 0, 1, 1);
}

int32_t ReleaseControlBlock(HostFile* file) {
  if (Drv_FCB* block = file->controlBlock) {
    engine::teardownHook(block);
    if (block->trace) ThreadedCInterface$Release(block->trace);
    _free(block->fileName);
    _free(block->label);
    _free(block->owner);
    _free(block->driverString);
    _free(block->extraText);
    _free(block->savedPosition);
    _free(block->pendingPosition);
    _free(block->resetPosition);
    _free(block->dateTimeStarts);
    if (block->fields) FreeFieldList(block->fields, block->fieldCount);
    _free(block);
  }
  storeControlBlock(file, nullptr);
  Qor$deactivate_drv(file);
  return 0;
}
