// The dispatcher: the twelve steps every operation passes through. driverLock is held only
// around reading the declaration's control block and around creating or re-binding it, never
// while an operation runs, so the nested calls an operation makes (the disposal's RELEASE,
// the re-synchronisation after a restore, the snapshot's file statements) never wait on it.
#include "driver/dispatch.h"

#include <cstring>

#include "base/error_codes.h"
#include "driver/call_context.h"
#include "driver/control_block.h"
#include "driver/driver_lock.h"
#include "driver/host_string.h"
#include "driver/key_or_file.h"
#include "driver/operation_table.h"
#include "driver/registration.h"
#include "engine/file_ops.h"
#include "engine/position.h"
#include "host/errors.h"
#include "host/file_statements.h"
#include "host/operations.h"
#include "host/os/memory.h"
#include "host/state.h"
#include "host/string_stack.h"
#include "host/texts.h"
#include "host/trace_file.h"

namespace {

constexpr uint8_t kNoTraceOption = 0x02;
// Argument A of a code without a text argument.
constexpr HostString kNoText{nullptr, 0};

bool inSet(const OperationRow& row, uint16_t bit) {
  return (row.sets & bit) != 0;
}

bool traceActive(const Drv_FCB* block) {
  return block->trace && block->trace->traceActive;
}

// Steps 2 to 5: the control block of the declaration, after disposal and string arguments,
// created and bound when missing and re-bound on request. Answers false when the call must
// go straight to its end (a failed creation or re-binding; call.error says why).
bool acquireBlock(CallContext& call, const OperationRow& row) {
  HostFile* file = call.file;

  if (call.block && call.block->disposePending == 1 && call.code != op::RELEASE) {
    Slot zero[1] = {0};
    ASCII(op::RELEASE, file, zero);
    call.error = Qor$ERRORCODE();
    call.block = nullptr;
  }

  if (inSet(row, op_set::stringA)) {
    Qor$PopTemp(&call.a);
    call.b = {nullptr, 0};
    if (inSet(row, op_set::stringB)) Qor$PopTemp(&call.b);
  } else {
    call.a = {nullptr, 0};  // the state check receives it
  }

  // A block that is there and wants no re-binding needs nothing more under the lock (its
  // fields change only inside this file's operations, which the host sends one at a time):
  // the common call takes the lock once.
  const Drv_FCB* found = call.block;
  if (found ? found->rebindRequested == 0 : (call.code == op::RELEASE || call.code == op::CLOSE)) {
    return true;
  }
  const bool toCreate = !found;
  const bool locked = enterDriverLock(file);
  if (toCreate) {
    call.created = 1;
    call.error = CreateControlBlock(file);
    if (call.error == 0 && call.code != op::PROBE) {
      call.error = BindControlBlock(file, &Asc$DrvReg, false);
    }
    call.block = file->controlBlock;
    if (call.error != 0) {
      if (file->controlBlock) ReleaseControlBlock(file);
      call.block = nullptr;
      leaveDriverLock(locked);
      return false;
    }
  } else if (call.block && call.block->rebindRequested != 0) {
    call.block->rebindRequested = 0;
    call.error = BindControlBlock(file, &Asc$DrvReg, true);
    if (call.error != 0) {
      ReleaseControlBlock(file);
      call.block = nullptr;
      leaveDriverLock(locked);
      return false;
    }
  }
  leaveDriverLock(locked);
  return true;
}

// Step 9: after a restore, moves the file back to the restored record through the host's
// own file statements (nested calls for this file) before the sequence continues. Answers
// the host's error after them.
int32_t resynchronise(CallContext& call) {
  Drv_FCB* block = call.block;
  const uint32_t length = block->pendingPositionLength;
  char* saved = copyBytes(block->pendingPosition, length);
  if (!saved) return kNoMemory;
  // One choice for every statement: the order key's, or the file's.
  KeyObject* keyObject = block->orderKey ? block->orderKey->keyObject : nullptr;
  HostFile* file = call.file;
  auto resetTo = [&](const char* text, int32_t textLength) {
    Qor$PushString(text, textLength);
    resetByKeyOrFile(file, keyObject);
  };

  resetTo(saved, static_cast<int32_t>(length));
  if (Qor$ERRORCODE() == 0) {
    if (call.code == op::NEXT) {
      Qor$FILE_NEXT(file);
    } else {
      Qor$FILE_PREV(file);
    }
    if (Qor$ERRORCODE() != 0) {
      resetTo(saved, static_cast<int32_t>(length));
    } else {
      positionByKeyOrFile(file, keyObject);
      HostString found{nullptr, 0};
      Qor$PopTemp(&found);
      const bool same = found.length == static_cast<int32_t>(length) &&
                        (length == 0 || std::memcmp(found.text, saved, length) == 0);
      if (!same) resetTo(found.text, found.length);
      if (found.text) Qor$freestr(found.text);
    }
  }
  _free(saved);
  return Qor$ERRORCODE();
}

// Step 10.2: a closed file takes its name, owner and driver string anew from the
// declaration, except those set through a property and those the declaration leaves empty.
// Answers 8 when a copy was refused (that text then stays as it was).
int32_t refreshTexts(Drv_FCB* block) {
  const HostFile* file = block->hostFile;
  int32_t error = 0;
  bool changed[3] = {};
  auto take = [&](uint32_t changedBit, const HostString& source, char* current, int32_t which) {
    if ((block->changedTexts & changedBit) || source.length == 0) return current;
    char* copy = nullptr;
    if (!copyHostText(source, &copy)) {
      error = kNoMemory;
      return current;
    }
    _free(current);
    changed[which] = true;
    return copy;
  };
  block->fileName = take(1, file->declaredName, block->fileName, 0);
  block->owner = take(2, file->ownerText, block->owner, 1);
  block->driverString = take(4, file->driverOptions, block->driverString, 2);
  for (int32_t which = 0; which < 3; ++which) {
    if (changed[which]) engine::textChangedHook(block, which);
  }
  return error;
}

// The kept position's block, made at its fixed length the first time, then written.
__attribute__((noinline, cold)) void makeSavedPosition(Drv_FCB* block) {
  constexpr uint32_t length = engine::kPositionTextLength;
  _free(block->savedPosition);
  block->savedPosition = static_cast<char*>(_malloc(length));
  block->savedPositionLength = block->savedPosition ? length : 0;
  if (block->savedPosition) engine::positionText(block, block->savedPosition);
}

// Step 12.6, the position part: the position of the record a recorded NEXT or PREVIOUS left
// (0 as a position when there is none), kept for a later snapshot. Written straight into the
// kept block: the position text has a fixed length, so it needs no reply buffer between.
__attribute__((always_inline)) inline void savePosition(Drv_FCB* block) {
  // Only makeSavedPosition sets the block, always at the fixed length with it.
  if (char* kept = block->savedPosition) {
    engine::positionText(block, kept);
  } else {
    makeSavedPosition(block);
  }
}

// Step 12.6, the host's requests that change the block: the last operation, the sequence and
// the position left by a restore. Each request touches its own fields, so their order is
// free: the kept position comes last, and a position left by a restore (which needs a call to
// be freed) is freed only out of line, so that the usual call keeps nothing across a call.
template <bool noPending>
__attribute__((always_inline)) inline void applyRequests(CallContext& call, uint32_t requests,
                                                         Drv_FCB* block, int32_t error) {
  const int32_t code = call.code;
  if (requests & request::setSequence) {
    block->sequenceOperation = code;
  } else if (requests & request::resetSequence) {
    block->sequenceOperation = 0;
  }
  if (requests & request::dropPending) {
    if (!noPending) {
      if (block->pendingPosition) _free(block->pendingPosition);
      block->pendingPosition = nullptr;
    }
    block->pendingPositionLength = 0;
  }
  if (requests & request::recordOperation) {
    // The two lie side by side: one store for both.
    static_assert(offsetof(Drv_FCB, lastOperationError) ==
                  offsetof(Drv_FCB, lastOperation) + sizeof(int32_t));
    const int32_t operation[2] = {code, error};
    std::memcpy(&block->lastOperation, operation, sizeof operation);
    if (code == op::NEXT || code == op::PREVIOUS) savePosition(block);
  }
}

__attribute__((noinline)) void applyRequestsOutOfLine(CallContext& call, uint32_t requests) {
  applyRequests<false>(call, requests, call.block, call.error);
}

// A mix of requests known where it is written, after a usual success, so that its tests are
// decided at compile time. The usual call holds no position left by a restore: it is not taken
// with one, and only the restore's step (a full-steps row) leaves one.
template <uint32_t kRequests>
__attribute__((always_inline)) inline void applyKnownRequests(CallContext& call, Drv_FCB* block) {
  applyRequests<true>(call, kRequests, block, 0);
}

constexpr uint32_t kBlockRequests =
    request::recordOperation | request::setSequence | request::resetSequence | request::dropPending;

// Step 12.6, the clearing the host asks for after a success and the disposal mark of a
// snapshot restored into another file.
__attribute__((always_inline)) inline void applyErrorRequests(CallContext& call, uint32_t requests,
                                                              int32_t error) {
  if (error == 0) {
    if (requests & request::clearError) Qor$clearerror();
  } else if (error == kSnapshotOfAnotherFile) {
    call.block->disposePending = 1;
  }
}

// Step 12.6 and the report, for a usual call that failed, whose host asks for the error to be
// cleared or whose requests are not one of the usual mixes.
__attribute__((noinline)) void endUsualCallOutOfLine(CallContext& call) {
  Drv_FCB* block = call.block;
  const int32_t error = call.error;
  const uint32_t requests = block->requestFlags;
  block->lastResult = error == -1 ? 0 : error;
  applyErrorRequests(call, requests, error);
  if (error != 0 && error != -1) {
    Qor$seterror(error);
    Qor$SetErrorFile(call.file);
  }
  if (requests & kBlockRequests) applyRequests<false>(call, requests, block, error);
}

// Step 12.6: the after-operation requests of the host, disposal marks and the release.
void applyAfterRequests(CallContext& call, const OperationRow& row) {
  Drv_FCB* block = call.block;
  block->lastResult = call.error == -1 ? 0 : call.error;
  const uint32_t requests = block->requestFlags;
  applyErrorRequests(call, requests, call.error);
  if (requests & kBlockRequests) applyRequestsOutOfLine(call, requests);
  if (inSet(row, op_set::createEnd) && call.error != 0 && call.error != kAlreadyOpen) {
    call.block->disposePending = 1;
  }
  if (inSet(row, op_set::releaseEnd)) {
    ReleaseControlBlock(call.file);
    Qor$deactivate_drv(call.file);
  }
}

// Step 12, the texts: releases A and B (only the codes with a text argument took texts from
// the string stack, B only with A) and hands back the text answer.
void handTexts(CallContext& call, const OperationRow& row) {
  const bool fileName = inSet(row, op_set::fileNameEnd);
  if (fileName && call.error != 0) call.resultText = plainHostText(call.file->declaredName);
  if (inSet(row, op_set::stringA)) {
    if (call.a.text) Qor$freestr(call.a.text);
    if (call.b.text) Qor$freestr(call.b.text);
    call.a = {nullptr, 0};
    call.b = {nullptr, 0};
  }
  if (inSet(row, op_set::textResult)) {
    if (call.block) {
      Qor$PushString(call.resultText.text, call.resultText.length);
      Qor$StackHeap();
    } else {
      Qor$PushNull();
    }
  }
  if (fileName) {
    Qor$PushString(call.resultText.text, call.resultText.length);
    Qor$StackHeap();
  }
}

// Step 12, the trace line of a call on a block that traces.
__attribute__((noinline, cold)) void traceCall(CallContext& call) {
  Drv_FCB* block = call.block;
  if (call.file->optionBits & kNoTraceOption) return;
  if (call.startTime == 0) call.startTime = block->trace->StartTiming(nullptr);
  block->trace->WriteOp(block, call.key, call.code, call.startTime, call.error);
}

// Step 12, the report of an error the step did not report itself.
__attribute__((noinline, cold)) void reportError(const CallContext& call) {
  Qor$seterror(call.error);
  Qor$SetErrorFile(call.file);
}

// Step 12: log, hand back texts, let the host update its state, apply its requests and report.
EntryResult finish(CallContext& call, const OperationRow& row) {
  Drv_FCB* block = call.block;
  if (block) {
    if (traceActive(block)) traceCall(call);
    _drv_update_state(block, call.key, call.code, call.error, call.created);
    applyAfterRequests(call, row);
  }
  if (inSet(row, op_set::texts)) handTexts(call, row);
  if (call.error != 0) {
    if (call.error != -1) reportError(call);
    if (inSet(row, op_set::trueOnError)) call.result = 1;
  }
  return call.result;
}

// Steps 2 to 11. Answers at the first step that ends the call early (call.error says why);
// the dispatcher's last step follows in every case.
void runSteps(CallContext& call, const OperationRow& row) {
  if (!acquireBlock(call, row)) return;

  if (inSet(row, op_set::key)) {
    // A null key handle names no key.
    auto* keyObject = reinterpret_cast<KeyObject*>(call.nextSlot());
    call.key = keyObject ? keyObject->key : nullptr;
  }

  if (call.block) {
    Drv_FCB* block = call.block;
    if (traceActive(block)) call.startTime = block->trace->StartTiming(nullptr);
    if (inSet(row, op_set::sequence) && block->pendingPosition) {
      call.error = resynchronise(call);
      if (call.error != 0) return;
    }
    call.error = _drv_check_state(block, call.key, call.code, call.a);
    if (call.error != 0) return;
    if (inSet(row, op_set::nameRefresh) && !(block->stateFlags & state::open) && block->hostFile) {
      call.error = refreshTexts(block);
      if (call.error != 0) return;
    }
  }

  row.step(call);
}

// Every step in order, for the calls the usual way below does not take.
__attribute__((noinline)) void dispatchInFull(CallContext& call, Drv_FCB* block) {
  const OperationRow& row = operationRow(call.code);
  call.resetForFullSteps();
  call.block = block;
  runSteps(call, row);
  call.result = finish(call, row);
}

// The usual call's end after the check refused it: the state update, the requests and the report.
__attribute__((noinline)) void finishRefused(CallContext& call) {
  _drv_update_state(call.block, nullptr, call.code, call.error, 0);
  endUsualCallOutOfLine(call);
}

__attribute__((noinline, cold)) void noDeclaration() {
  Qor$seterror(kFault);
  Qor$SetErrorFile(nullptr);
}

}  // namespace

// The usual call takes the same steps with the ones that cannot apply left out: a block that
// is there and wants no disposal, re-binding or trace and holds no position left by a restore,
// and a row with no key, text, name refresh or end step of its own and whose step keeps the block
// and its trace as they are (op_set::fullSteps). Every other call goes through the full steps.
void Dispatch(CallContext& call) {
  // Code 74 answers 0 before anything: the declaration is not read (it may be none, or one
  // that cannot be read) and the lookup, which may wait for driverLock, is not made.
  if (call.code == op::NOP_74) return;
  // A call without a declaration ends as the fault that reading it would be, without
  // relying on the fault itself.
  if (!call.file) return noDeclaration();
  Drv_FCB* block = lookUpControlBlock(call.file);
  const uint32_t code = static_cast<uint32_t>(call.code);
  if (code > kMaxOperationCode || !block) return dispatchInFull(call, block);
  // A position left by a restore sends every code the full way, not only the sequence's,
  // which act on it there: the test needs no row bit, the full steps answer the others as the
  // usual call would, and the usual call never has one to free.
  if (kFullStepsByCode[code] || block->disposePending == 1 || block->rebindRequested != 0 ||
      traceActive(block) || block->pendingPosition) {
    return dispatchInFull(call, block);
  }
  call.block = block;
  call.error = _drv_check_state(block, nullptr, call.code, kNoText);
  if (call.error != 0) return finishRefused(call);
  // The step is read again rather than kept across the check.
  kStepByCode[static_cast<uint32_t>(call.code)](call);
  // Read from the context after the calls rather than kept across them: fewer registers to
  // save on the usual call (no step of the usual call replaces the block).
  _drv_update_state(call.block, nullptr, call.code, call.error, 0);
  Drv_FCB* kept = call.block;
  // The usual success clears, marks and reports nothing, and its requests are one of the mixes
  // of a sequence read let run (recorded, the sequence, the pending position dropped), of a
  // plain recorded operation or none: one test for the success and one for the mix. Every other
  // outcome ends out of line.
  constexpr uint32_t kRecorded = request::recordOperation;
  constexpr uint32_t kSequenceRead = kRecorded | request::dropPending | request::setSequence;
  if (call.error == 0) {
    // Tested in this order: the reads first, then the statements that ask for nothing.
    const uint32_t asked = kept->requestFlags & (kBlockRequests | request::clearError);
    if (asked == kSequenceRead) {
      kept->lastResult = 0;
      return applyKnownRequests<kSequenceRead>(call, kept);
    }
    if (asked == 0) {
      kept->lastResult = 0;
      return;
    }
    if (asked == kRecorded) {
      kept->lastResult = 0;
      return applyKnownRequests<kRecorded>(call, kept);
    }
  }
  endUsualCallOutOfLine(call);
}
