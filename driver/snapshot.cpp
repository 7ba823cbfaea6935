// Making, restoring and freeing file state snapshots. A restore replays the saved state as a
// program would, statement by statement: open or close, stream and lock, then the current
// record and the reading position (re-read at once, or left to the dispatcher's
// re-synchronisation through pendingPosition), then the last positioning statement, watch and
// hold. Only the record buffer, the error state, pendingPosition, requestFlags and the last
// operation (which the replayed statements overwrote) are put back directly.
#include "driver/snapshot.h"

#include <cstring>
#include <new>

#include "base/error_codes.h"
#include "driver/host_string.h"
#include "driver/key_or_file.h"
#include "engine/open_mode.h"
#include "host/file_statements.h"
#include "host/operations.h"
#include "host/os/memory.h"

namespace {

// stateFlags bits that RESTORE acts on.
constexpr uint32_t kStream = 0x08;
constexpr uint32_t kLocked = 0x10;
constexpr uint32_t kWatchAfter = 0x200;
constexpr uint32_t kWatchBefore = 0x400;
constexpr uint32_t kTimedHoldAfter = 0x800;
constexpr uint32_t kHoldBefore = 0x1000;

bool isSequenceOperation(int32_t code) {
  return code == op::NEXT || code == op::PREVIOUS || code == op::PREVIOUS_KEY;
}

// The position of the current record, asked of the host by key or by file.
void askPosition(HostFile* file, KeyObject* key, DynStr* out) {
  positionByKeyOrFile(file, key);
  out->pop();
}

void resetTo(HostFile* file, KeyObject* key, const DynStr& position) {
  position.push();
  resetByKeyOrFile(file, key);
}

bool samePosition(const DynStr& a, const DynStr& b) {
  return a.length() == b.length() && std::memcmp(a.text(), b.text(), a.length()) == 0;
}

// Whether a saved position names a record: the position of no record is all zero bytes.
bool namesARecord(const DynStr& position) {
  for (uint32_t i = 0; i < position.length(); ++i) {
    if (position.text()[i] != 0) return true;
  }
  return false;
}

// Leaves the saved sequence position for the dispatcher: the next NEXT, PREVIOUS or code 49
// first re-synchronises to it.
void setPendingPosition(Drv_FCB* block, const DynStr& position) {
  if (block->pendingPosition == nullptr || block->pendingPositionLength != position.length()) {
    _free(block->pendingPosition);
    block->pendingPosition = nullptr;
    block->pendingPositionLength = 0;
    block->pendingPosition =
        static_cast<char*>(_malloc(position.length() > 0 ? position.length() : 1));
    if (block->pendingPosition == nullptr) return;
  }
  std::memcpy(block->pendingPosition, position.text(), position.length());
  block->pendingPositionLength = position.length();
}

// Replays the last positioning statement of the saved state. Its errors are not examined:
// the state is restored as far as the file allows. Keyed statements need the saved key.
void replayPositioning(const Snapshot& s, int32_t lastOperation, Drv_FCB* block) {
  HostFile* file = s.hostFile;
  KeyObject* key = s.orderKeyObject;
  switch (lastOperation) {
    case op::SET:
      Qor$FILE_SETf(file);
      break;
    case op::SET_FILE_KEY:
      Qor$FILE_SETfk(file, s.setKeyArgument);
      break;
    case op::SET_POINTER:
      Qor$FILE_SETfl(file, s.setPointer);
      break;
    case op::SET_KEY:
      if (key != nullptr) Qor$FILE_SETk(key);
      break;
    case op::SET_KEY_KEY:
      if (key != nullptr) Qor$FILE_SETkk(key, key);
      break;
    case op::SET_KEY_POINTER:
      if (key != nullptr) Qor$FILE_SETkl(key, s.setPointer);
      break;
    case op::SET_KEY_KEY_POINTER:
      if (key != nullptr) Qor$FILE_SETkkl(key, key, s.setPointer);
      break;
    case op::RESET:
      s.resetText.push();
      Qor$FILE_RESETf(file);
      break;
    case op::RESET_KEY:
      if (key != nullptr) {
        s.resetText.push();
        Qor$FILE_RESETk(key);
      }
      break;
    case op::NEXT:
    case op::PREVIOUS:
    case op::PREVIOUS_KEY:
      if (block != nullptr) setPendingPosition(block, s.sequenceText);
      break;
    default:
      break;
  }
}

// The positioning statement to replay after the current record is back. Sequential reading
// goes on from where the sequence's own statement (SET, SET with a pointer, RESET) put it,
// also when later operations (a GET) took its place as the last one recorded: that statement
// is then replayed instead. A SET hidden that way is replayed as SET with pointer 0, which
// puts reading at the same place while leaving PREVIOUS reading forwards, as it does after a
// GET, instead of from the end.
int32_t sequencePositioning(const Snapshot& s, int32_t lastOperation) {
  switch (lastOperation) {
    case op::SET:
    case op::SET_FILE_KEY:
    case op::SET_POINTER:
    case op::SET_KEY:
    case op::SET_KEY_KEY:
    case op::SET_KEY_POINTER:
    case op::SET_KEY_KEY_POINTER:
    case op::RESET:
    case op::RESET_KEY:
    case op::NEXT:
    case op::PREVIOUS:
    case op::PREVIOUS_KEY:
      return lastOperation;
    default:
      break;
  }
  switch (s.sequenceOperation) {
    case op::SET:
      Qor$FILE_SETfl(s.hostFile, 0);
      return 0;
    case op::SET_POINTER:
    case op::RESET:
      return s.sequenceOperation;
    default:
      return lastOperation;
  }
}

// The reading state of the engine and the dispatcher's sequence, as they were saved, once the
// replay has shown that the file still holds what they name (a restore that answers an error
// leaves what the replay found). The replayed statements brought back the host's state; only
// these fields also depend on what the statements since the snapshot read.
void putBackReading(const Snapshot& s, Drv_FCB* block) {
  // Kept by the engine across a close and the next open, so put back on a closed file too.
  block->nextPosition = s.nextPosition;
  block->recordStart = s.recordStart;
  block->recordBytes = s.recordBytes;
  if (s.hadRecord) {
    block->engineFlags |= engine_flag::hasRecord;
  } else {
    block->engineFlags &= static_cast<uint8_t>(~engine_flag::hasRecord);
  }
  if ((block->stateFlags & state::open) == 0) return;  // an open starts the rest afresh
  block->sequenceOperation = s.sequenceOperation;
  // Whether BYTES answers the record or the file: the replay's own reads (a GET of pointer 0
  // to leave no record current, a REGET) set it whatever the saved state had.
  block->stateFlags =
      (block->stateFlags & ~state::bytesOfRecord) | (s.stateFlags & state::bytesOfRecord);
  const bool reading = s.lastOperation == op::NEXT || s.lastOperation == op::PREVIOUS;
  if (reading && block->savedPosition != nullptr &&
      block->savedPositionLength == s.sequenceText.length()) {
    std::memcpy(block->savedPosition, s.sequenceText.text(), s.sequenceText.length());
  }
}

}  // namespace

bool MakeRecordImage(RecordImage* image, Drv_FCB* block, uint8_t flag) {
  *image = RecordImage{};
  HostFile* file = block->hostFile;
  image->file = file;
  image->imageFlag = flag;
  image->recordLength = file->hostRecordLength;
  image->record = copyBytes(file->hostRecordBuffer, file->hostRecordLength);
  if (image->record == nullptr) return false;
  Drv_FCB* current = file->controlBlock;
  if (current == nullptr) return true;
  image->memoImages = static_cast<MemoImage*>(
      _calloc(current->memoCount > 0 ? current->memoCount : 1, sizeof(MemoImage)));
  if (image->memoImages == nullptr) {
    FreeRecordImage(image);
    return false;
  }
  image->memoImageCount = current->memoCount;
  for (uint32_t i = 0; i < current->memoCount && current->memos != nullptr; ++i) {
    const Drv_MCB& memo = current->memos[i];
    if (memo.buffer == nullptr) continue;
    image->memoImages[i].bytes = copyBytes(memo.buffer, memo.size);
    if (image->memoImages[i].bytes == nullptr) {
      FreeRecordImage(image);
      return false;
    }
    image->memoImages[i].size = memo.size;
  }
  return true;
}

void PutRecordImage(const RecordImage* image) {
  HostFile* file = image->file;
  if (image->record != nullptr) {
    uint32_t length =
        image->recordLength < file->hostRecordLength ? image->recordLength : file->hostRecordLength;
    std::memcpy(file->hostRecordBuffer, image->record, length);
  }
  Drv_FCB* current = file->controlBlock;
  if (current == nullptr || image->memoImages == nullptr || current->memos == nullptr) return;
  // The control block may be a new one since the image was made: only what fits is put back.
  for (uint32_t i = 0; i < image->memoImageCount && i < current->memoCount; ++i) {
    const MemoImage& saved = image->memoImages[i];
    Drv_MCB& memo = current->memos[i];
    if (saved.bytes == nullptr || memo.buffer == nullptr) continue;
    std::memcpy(memo.buffer, saved.bytes, saved.size < memo.size ? saved.size : memo.size);
  }
}

void FreeRecordImage(RecordImage* image) {
  _free(image->record);
  image->record = nullptr;
  if (image->memoImages != nullptr) {
    for (uint32_t i = 0; i < image->memoImageCount; ++i) _free(image->memoImages[i].bytes);
    _free(image->memoImages);
  }
  image->memoImages = nullptr;
  image->memoImageCount = 0;
}

Snapshot* MakeSnapshot(Drv_FCB* block, uint8_t flag) {
  void* memory = _malloc(sizeof(Snapshot));
  if (memory == nullptr) return nullptr;
  auto* s = new (memory) Snapshot{};
  if (!MakeRecordImage(&s->image, block, flag)) {
    FreeSnapshot(s);
    return nullptr;
  }
  s->hostFile = block->hostFile;
  s->lastOpenMode = block->lastOpenMode;
  s->stateFlags = block->stateFlags;
  s->lastOperation = block->lastOperation;
  s->lastOperationError = block->lastOperationError;
  s->holdArgument = block->holdArgument;
  s->setKeyArgument = block->setKeyArgument;
  s->setPointer = block->setPointer;
  s->errorState.save();
  if (block->resetPosition != nullptr) {
    s->resetText.append(block->resetPosition, block->resetPositionLength);
  }
  s->orderKeyObject = block->orderKey != nullptr ? block->orderKey->keyObject : nullptr;
  s->sequenceOperation = block->sequenceOperation;
  s->hadRecord = (block->engineFlags & engine_flag::hasRecord) != 0;
  s->nextPosition = block->nextPosition;
  s->recordStart = block->recordStart;
  s->recordBytes = block->recordBytes;
  // The current record's position whatever the sequence, also under a NEXT or PREVIOUS and
  // with none at all: a GET since then made another record current, and a PUT after the
  // restore must rewrite that one, not the record the sequence stands on or none.
  if ((block->stateFlags & state::open) != 0 && s->sequenceOperation != op::PREVIOUS_KEY) {
    askPosition(s->hostFile, nullptr, &s->currentText);
  }
  // The position of the sequence's record: asked for a keyed sequence, else the one saved
  // after the last NEXT or PREVIOUS. That saved position is also the sequence's when other
  // operations were recorded since (a GET or PUT after the NEXT): without it the restore
  // would re-read the sequence from no position at all.
  bool reading = s->lastOperation == op::NEXT || s->lastOperation == op::PREVIOUS;
  bool sequenceReads = s->sequenceOperation == op::NEXT || s->sequenceOperation == op::PREVIOUS;
  if (s->lastOperation == op::PREVIOUS_KEY) {
    askPosition(s->hostFile, s->orderKeyObject, &s->sequenceText);
  } else if ((reading || sequenceReads) && block->savedPosition != nullptr) {
    s->sequenceText.append(block->savedPosition, block->savedPositionLength);
  }
  bool complete = !s->resetText.failed() && !s->sequenceText.failed() && !s->currentText.failed();
  // The positions asked of the host are this operation's own business: the program's error
  // state stays as it was when the snapshot was taken.
  s->errorState.restore();
  if (!complete) {
    FreeSnapshot(s);
    return nullptr;
  }
  return s;
}

int32_t RestoreSnapshot(Snapshot* snapshot, Drv_FCB* block, uint8_t keepImage) {
  if (snapshot == nullptr) return kNoSnapshot;
  Snapshot& s = *snapshot;
  HostFile* file = s.hostFile;
  uint32_t requestFlags = block->requestFlags;
  if (block->hostFile != file) return kSnapshotOfAnotherFile;

  RecordImage current{};
  bool keepCurrent = keepImage == 0;
  if (keepCurrent && !MakeRecordImage(&current, block, 1)) return kNoMemory;

  // The first nested step that fails decides the answer: a restore that could not reopen
  // the file or take its lock back must not tell the program its state is back.
  int32_t error = 0;
  auto keepFirstError = [&error] {
    if (error == 0) error = Qor$ERRORCODE();
  };
  // The file is closed now: nothing else to replay. A file closed when the snapshot was taken
  // and closed still has no position to put back (every statement would answer 37).
  bool closed = (s.stateFlags & state::open) == 0 && (block->stateFlags & state::open) == 0;
  if ((s.stateFlags & state::open) != (block->stateFlags & state::open)) {
    if ((s.stateFlags & state::open) == 0) {
      Qor$FILE_CLOSE(file);
      keepFirstError();  // lines it could not write back are lost: the restore says so
      closed = true;
    } else {
      Qor$FILE_OPEN(file, s.lastOpenMode);
      keepFirstError();
      closed = error != 0;
    }
  }

  if (!closed) {
    if ((s.stateFlags & kStream) != 0) Qor$FILE_STREAM(file);
    // A file still locked keeps its one lock: a second hold would outlast the program's
    // UNLOCK and keep every other writer out until the file is closed.
    const Drv_FCB* now = file->controlBlock;
    if ((s.stateFlags & kLocked) != 0 && (now == nullptr || (now->stateFlags & kLocked) == 0)) {
      Qor$FILE_LOCKf(file);
      keepFirstError();
    }

    // The current record is read again to make it current. An open for writing only reads
    // nothing (and rewrites nothing): it gets no current record back, as it had none to read,
    // and its restore does not fail for a read it may not make.
    const int32_t openMode = now != nullptr ? now->lastOpenMode : s.lastOpenMode;
    const bool readsRecords = (openMode & engine::kAccessBits) != engine::kWriteOnlyAccess;
    auto makeCurrentAgain = [&] {
      if (!readsRecords) {
        Qor$FILE_GETfl(file, 0);
        return;
      }
      s.currentText.push();
      Qor$FILE_REGETf(file);
      keepFirstError();
    };
    int32_t lastOperation = s.lastOperation;
    if (s.sequenceOperation == 0) {
      if (namesARecord(s.currentText)) {
        makeCurrentAgain();
      } else {
        Qor$FILE_GETfl(file, 0);
      }
    } else {
      if ((s.stateFlags & kWatchBefore) != 0) Qor$FILE_WATCH(file);
      if ((s.stateFlags & kHoldBefore) != 0) Qor$FILE_HOLDf(file);
      if (isSequenceOperation(s.sequenceOperation) && !namesARecord(s.sequenceText)) {
        // The sequence stood on no record (its read met the end): there is nothing to re-read,
        // and the reading state put back below is all there is to restore.
        lastOperation = 0;
      } else if (isSequenceOperation(s.sequenceOperation)) {
        // Re-read the record the sequence stood on; the saved position must come back.
        resetTo(file, s.orderKeyObject, s.sequenceText);
        if (s.sequenceOperation == op::PREVIOUS) {
          Qor$FILE_PREV(file);
        } else {
          Qor$FILE_NEXT(file);
        }
        if (Qor$ERRORCODE() == 0) {
          DynStr landed;
          askPosition(file, s.orderKeyObject, &landed);
          if (!samePosition(landed, s.sequenceText) && error == 0)
            error = kSequenceMissedItsPosition;
        } else {
          keepFirstError();  // the record the sequence stood on cannot be read again
        }
        // Another record current than the sequence's: made current again (REGET leaves the
        // sequence where the re-read put it; a position of 0 leaves no current record).
        if (s.currentText.length() > 0 && !samePosition(s.currentText, s.sequenceText)) {
          s.currentText.push();
          Qor$FILE_REGETf(file);
          keepFirstError();
        }
        lastOperation = 0;  // the sequence is re-established: nothing more to replay
      } else {
        makeCurrentAgain();
        lastOperation = sequencePositioning(s, lastOperation);
      }
    }
    // The statements may have replaced the control block (the open makes a new one when the
    // old one was marked for disposal).
    block = file->controlBlock;
    replayPositioning(s, lastOperation, block);
    if ((s.stateFlags & kWatchAfter) != 0) Qor$FILE_WATCH(file);
    if ((s.stateFlags & kTimedHoldAfter) != 0) Qor$FILE_HOLDfi(file, s.holdArgument);
  }

  if (keepImage != 0) {
    PutRecordImage(&s.image);
  } else {
    PutRecordImage(&current);
    FreeRecordImage(&current);
  }
  s.errorState.restore();
  block = file->controlBlock;
  if (block != nullptr) {
    block->requestFlags = requestFlags;
    // The statements replayed above recorded themselves; what reads next (PREVIOUS reads
    // back after NEXT, forwards after a GET or PUT) follows the operation saved.
    if (!closed) {
      block->lastOperation = s.lastOperation;
      block->lastOperationError = s.lastOperationError;
    }
    if (error == 0) putBackReading(s, block);
  }
  return error;
}

int32_t FreeSnapshot(Snapshot* snapshot) {
  if (snapshot == nullptr) return 0;
  FreeRecordImage(&snapshot->image);
  snapshot->~Snapshot();
  _free(snapshot);
  return 0;
}
