// File state snapshots: SNAPSHOT saves the whole state of a file (its record buffer and
// memos, whether it is open, its stream, lock, watch and hold state, the host's error state
// and where sequential reading stands), RESTORE puts the file back into that state through
// the host's own file statements (each a nested call of the entry function for the same
// file), and FREESNAPSHOT frees it. A snapshot belongs to the program through its handle
// (its address) until FREESNAPSHOT; the driver keeps no list of them.
#pragma once

#include <cstdint>

#include "base/records.h"
#include "host/errors.h"
#include "host/string_stack.h"

// One memo's saved contents.
struct MemoImage {
  char* bytes;
  uint32_t size;
};

// Copies of the record buffer and of the memos' memory.
struct RecordImage {
  char* record;           // hostRecordLength bytes
  MemoImage* memoImages;  // one per memo of the file's control block; null without a block
  HostFile* file;
  uint8_t imageFlag;
  uint32_t recordLength;    // the bytes in record
  uint32_t memoImageCount;  // the entries in memoImages
};

struct Snapshot {
  RecordImage image;
  ErrorBlock errorState;
  int32_t lastOpenMode;
  uint32_t stateFlags;
  HostFile* hostFile;
  int32_t lastOperation;
  KeyObject* orderKeyObject;
  int32_t lastOperationError;
  DynStr resetText;     // the last RESET's position text
  DynStr sequenceText;  // the position of the last NEXT or PREVIOUS
  DynStr currentText;   // the position of the current record
  int32_t sequenceOperation;
  int32_t holdArgument;
  int32_t setKeyArgument;
  uint32_t setPointer;
  // Where the engine's reading stood: put back after the replay,
  // so that what follows the restore reads as it would have without the snapshot, also where
  // no statement leads back there (a NEXT that met the end, a SET hidden by later GETs).
  bool hadRecord;
  uint32_t nextPosition;
  uint32_t recordStart;
  uint32_t recordBytes;
};

// A new snapshot of the block's file; null (handle 0) when memory is refused, with nothing
// reported. flag: kept in the image.
Snapshot* MakeSnapshot(Drv_FCB* block, uint8_t flag);
// Puts the file back into the snapshot's state. keepImage 0 keeps the program's current
// record buffer; otherwise the saved one is put back. Answers 0, 78 (no snapshot), 47 (the
// snapshot of another file, nothing changed), 35 (the sequence was re-read but did not land
// on its position), 8 (no memory to keep the current record, nothing changed) or the error of
// the first nested step that failed: the reopen (nothing else is then replayed), the lock, or
// the re-read of the current record. The file's control block may be replaced: the caller
// takes it from the HostFile afterwards.
int32_t RestoreSnapshot(Snapshot* snapshot, Drv_FCB* block, uint8_t keepImage);
// Frees the snapshot (null is accepted). Answers 0.
int32_t FreeSnapshot(Snapshot* snapshot);

// The record image routines, for RESTORE's copy of the current record. Make answers false
// when memory is refused (the image then holds nothing).
bool MakeRecordImage(RecordImage* image, Drv_FCB* block, uint8_t flag);
void PutRecordImage(const RecordImage* image);
void FreeRecordImage(RecordImage* image);
