// The host's state services: what the host allows before an operation and what it records
// after it, the registration of active files and the change of a file's driver.
//
// Every rule is a set of operation codes; the sets are compiled into one table indexed by code,
// so a check or update is a lookup, never a chain of comparisons.
#include "host/state.h"

#include <array>
#include <atomic>
#include <cstddef>

#include "host/host_file.h"
#include "host/operations.h"

namespace {

// One bit per rule an operation code can be subject to.
enum Rule : uint16_t {
  needsOpen = 1 << 0,             // refused with 37 while the file is closed
  needsClosed = 1 << 1,           // refused with 52 while the file is open
  continuesSequence = 1 << 2,     // refused with 33 while there is no sequence to continue
  opensFile = 1 << 3,             // success: open, no record for BYTES yet
  closesFile = 1 << 4,            // whatever its error: closed, unlocked, no access bits
  readsRecord = 1 << 5,           // success: BYTES answers the record read
  leavesRecord = 1 << 6,          // success: BYTES answers the file length again
  locksFile = 1 << 7,             // success: locked
  unlocksFile = 1 << 8,           // success: unlocked
  recordsOperation = 1 << 9,      // request: remember the code (and the position after a read)
  setsSequence = 1 << 10,         // request: this code is the sequence operation
  setsSequenceWhenRun = 1 << 11,  // request as above, only when the check let the code run
  resetsSequence = 1 << 12,       // request: no sequence operation
  dropsPending = 1 << 13,         // request: forget the position left by a restore
  setsSequenceIfDone = 1 << 14,   // request as setsSequence, only when the code succeeded
};

struct RuleCodes {
  Rule rule;
  const int32_t* codes;
  size_t count;
};

constexpr int32_t kNeedsOpen[] = {1,  4,  13, 14, 16, 20, 21, 24, 27, 29, 30, 31,
                                  41, 43, 50, 51, 52, 53, 54, 55, 59, 61, 63, 66};
constexpr int32_t kNeedsClosed[] = {25, 48, 10, 37, 38};
constexpr int32_t kContinuesSequence[] = {24, 31};
constexpr int32_t kOpensFile[] = {25, 48};
constexpr int32_t kClosesFile[] = {7};
constexpr int32_t kReadsRecord[] = {16, 53, 66, 24, 31};
constexpr int32_t kLeavesRecord[] = {1, 4, 13, 30, 41, 43, 51, 54, 55, 59, 63};
constexpr int32_t kLocksFile[] = {20, 21};
constexpr int32_t kUnlocksFile[] = {50};
constexpr int32_t kRecordsOperation[] = {1,  4,  16, 24, 25, 30, 31, 41, 43,
                                         48, 51, 53, 54, 55, 59, 63, 66};
constexpr int32_t kSetsSequence[] = {41, 43};
// A RESET that was refused (its text holds no pointer, or the file is closed) moved nothing,
// so it must not start a sequence: the next NEXT would read wherever an earlier sequence,
// even one of an earlier open, happened to stop, and answer success.
constexpr int32_t kSetsSequenceIfDone[] = {63};
constexpr int32_t kSetsSequenceWhenRun[] = {24, 31};
constexpr int32_t kResetsSequence[] = {7, 25, 48};
constexpr int32_t kDropsPending[] = {7, 24, 25, 31, 41, 43, 48, 63};

template <size_t N>
constexpr RuleCodes rule(Rule bit, const int32_t (&codes)[N]) {
  return {bit, codes, N};
}

constexpr RuleCodes kRuleCodes[] = {
    rule(needsOpen, kNeedsOpen),
    rule(needsClosed, kNeedsClosed),
    rule(continuesSequence, kContinuesSequence),
    rule(opensFile, kOpensFile),
    rule(closesFile, kClosesFile),
    rule(readsRecord, kReadsRecord),
    rule(leavesRecord, kLeavesRecord),
    rule(locksFile, kLocksFile),
    rule(unlocksFile, kUnlocksFile),
    rule(recordsOperation, kRecordsOperation),
    rule(setsSequence, kSetsSequence),
    rule(setsSequenceWhenRun, kSetsSequenceWhenRun),
    rule(resetsSequence, kResetsSequence),
    rule(dropsPending, kDropsPending),
    rule(setsSequenceIfDone, kSetsSequenceIfDone),
};

// Operation codes are below 128; anything else is subject to no rule.
constexpr int32_t kCodeLimit = 128;

constexpr std::array<uint16_t, kCodeLimit> buildRuleTable() {
  std::array<uint16_t, kCodeLimit> table{};
  for (const RuleCodes& set : kRuleCodes) {
    for (size_t i = 0; i < set.count; ++i) table[set.codes[i]] |= set.rule;
  }
  return table;
}

constexpr std::array<uint16_t, kCodeLimit> kRuleTable = buildRuleTable();

// The check's answer for a code, closed (even entries) and open (odd entries): the refusal,
// 0, or for a sequence code the state lets run kAskSequence (it continues a sequence and is
// marked when let run, as NEXT and PREVIOUS).
constexpr uint8_t kAskSequence = 0xff;
constexpr std::array<uint8_t, 2 * kCodeLimit> buildCheckAnswers() {
  std::array<uint8_t, 2 * kCodeLimit> answers{};
  for (int32_t code = 0; code < kCodeLimit; ++code) {
    const uint16_t rules = kRuleTable[code];
    const uint8_t runs = rules & continuesSequence ? kAskSequence : 0;
    answers[2 * code] = rules & needsOpen ? 37 : runs;
    answers[2 * code + 1] = rules & needsClosed ? 52 : runs;
  }
  return answers;
}
// kAskSequence stands for both sequence rules: the check has no way for a code under one alone.
constexpr bool sequenceRulesGoTogether() {
  for (uint16_t rules : kRuleTable) {
    if (!(rules & continuesSequence) != !(rules & setsSequenceWhenRun)) return false;
  }
  return true;
}
static_assert(sequenceRulesGoTogether(), "a code continues a sequence iff it is marked when run");
constexpr std::array<uint8_t, 2 * kCodeLimit> kCheckAnswers = buildCheckAnswers();
static_assert(state::open == 1, "the open bit picks the entry of kCheckAnswers");

// A NEXT or PREVIOUS becomes the sequence operation only when the check let it run, and the
// dispatcher may reach the update without a check (a failed re-synchronisation). The check
// therefore leaves the code it let run in the first host-reserved byte of the block, and the
// update consumes it. Nested calls in between (the re-synchronisation's own RESET and NEXT)
// run their own check and update, so they never leave a mark behind for the outer call.
constexpr size_t kLetRunByte = 0;

constexpr uint32_t kClosedClears =
    state::open | state::bytesOfRecord | state::locked | state::writeAccess | state::denyWrite;

// What the update does for one code, worked out once from its rules: the state bits become
// (flags | set) & ~clear, and the requests are the fixed ones plus those that depend on the
// check having let the code run or on its success. The masks of the bits that stay are kept
// inverted already, so that the update only ands and ors. The requests of a success already
// hold those that depend on it.
struct Transition {
  uint32_t setOnSuccess = 0;
  uint32_t keepOnSuccess = ~0u;
  uint32_t requestsOnSuccess = 0;
  uint32_t requestsIfLetRun = 0;
  uint32_t keepOnFailure = ~0u;
  uint32_t requestsOnFailure = 0;
};

// One step of the state rules, applied in the rules' order: setting bits after clearing them
// (and the reverse) composes into one set and one clear mask.
struct Masks {
  uint32_t set = 0;
  uint32_t clear = 0;
  constexpr void add(uint32_t bits) {
    set |= bits;
    clear &= ~bits;
  }
  constexpr void remove(uint32_t bits) {
    set &= ~bits;
    clear |= bits;
  }
};

constexpr Transition transitionFor(uint16_t rules) {
  Masks done;
  Masks failed;
  if (rules & opensFile) {
    done.add(state::open);
    done.remove(state::bytesOfRecord);
  }
  if (rules & closesFile) {
    done.remove(kClosedClears);
    failed.remove(kClosedClears);
  }
  if (rules & readsRecord) done.add(state::bytesOfRecord);
  if (rules & leavesRecord) done.remove(state::bytesOfRecord);
  if (rules & locksFile) done.add(state::locked);
  if (rules & unlocksFile) done.remove(state::locked);
  Transition t;
  t.setOnSuccess = done.set;
  t.keepOnSuccess = ~done.clear;
  t.keepOnFailure = ~failed.clear;
  uint32_t requests = 0;
  if (rules & recordsOperation) requests |= request::recordOperation;
  if (rules & setsSequence) requests |= request::setSequence;
  if (rules & resetsSequence) requests |= request::resetSequence;
  if (rules & dropsPending) requests |= request::dropPending;
  if (rules & setsSequenceWhenRun) t.requestsIfLetRun |= request::setSequence;
  t.requestsOnFailure = requests;
  t.requestsOnSuccess = requests;
  if (rules & setsSequenceIfDone) t.requestsOnSuccess |= request::setSequence;
  return t;
}

// The transitions of all codes, one array per word, side by side: the update reaches every
// word of a code from one table address and the code itself, scaled, with no offset worked
// out. The codes whose update only consumes the check's mark (success and failure change no
// state bit and ask for nothing: POINTER and most properties, say) are marked apart.
struct UpdateTable {
  bool changesNothing[kCodeLimit];
  uint32_t setOnSuccess[kCodeLimit];
  uint32_t keepOnSuccess[kCodeLimit];
  uint32_t requestsOnSuccess[kCodeLimit];
  uint32_t requestsIfLetRun[kCodeLimit];
  uint32_t keepOnFailure[kCodeLimit];
  uint32_t requestsOnFailure[kCodeLimit];
};

constexpr UpdateTable buildUpdateTable() {
  UpdateTable table{};
  for (int32_t code = 0; code < kCodeLimit; ++code) {
    const Transition t = transitionFor(kRuleTable[code]);
    table.changesNothing[code] =
        t.setOnSuccess == 0 && t.keepOnSuccess == ~0u && t.keepOnFailure == ~0u &&
        (t.requestsOnSuccess | t.requestsOnFailure | t.requestsIfLetRun) == 0;
    table.setOnSuccess[code] = t.setOnSuccess;
    table.keepOnSuccess[code] = t.keepOnSuccess;
    table.requestsOnSuccess[code] = t.requestsOnSuccess;
    table.requestsIfLetRun[code] = t.requestsIfLetRun;
    table.keepOnFailure[code] = t.keepOnFailure;
    table.requestsOnFailure[code] = t.requestsOnFailure;
  }
  return table;
}

constexpr UpdateTable kUpdates = buildUpdateTable();

std::atomic<int32_t> nextThreadNumber{1};

}  // namespace

extern "C" {

__attribute__((hot)) int32_t _drv_check_state(Drv_FCB* block, Drv_KCB*, int32_t code, HostString) {
  if (!block) return 0;
  block->requestFlags = 0;
  // Every way out leaves the mark once: cleared, or the code let run.
  if (static_cast<uint32_t>(code) >= kCodeLimit) {
    block->hostReserved1[kLetRunByte] = 0;
    return 0;
  }
  // The usual code, allowed or refused in the file's state, is answered by one table load.
  const uint8_t answer = kCheckAnswers[2 * code + (block->stateFlags & state::open)];
  if (answer != kAskSequence) {
    block->hostReserved1[kLetRunByte] = 0;
    return answer;
  }
  const bool runs = block->sequenceOperation != 0;
  block->hostReserved1[kLetRunByte] = runs ? static_cast<uint8_t>(code) : 0;
  return runs ? 0 : 33;
}

__attribute__((hot)) void _drv_update_state(Drv_FCB* block, Drv_KCB*, int32_t code, int32_t error,
                                            int32_t) {
  if (!block) return;
  // Codes past the table are subject to no rule either.
  const uint32_t index = static_cast<uint32_t>(code);
  if (index >= kCodeLimit || kUpdates.changesNothing[index]) {
    block->hostReserved1[kLetRunByte] = 0;
    return;
  }
  const uint32_t flags = block->stateFlags;
  uint32_t requests;
  // Success is the usual outcome: its way runs straight through.
  if (__builtin_expect(error == 0, 1)) {
    block->stateFlags = (flags | kUpdates.setOnSuccess[index]) & kUpdates.keepOnSuccess[index];
    requests = kUpdates.requestsOnSuccess[index];
  } else {
    block->stateFlags = flags & kUpdates.keepOnFailure[index];
    requests = kUpdates.requestsOnFailure[index];
  }
  // The index is below 128 here: its byte is the whole code, compared with the mark in place.
  if (block->hostReserved1[kLetRunByte] == static_cast<uint8_t>(index)) {
    requests |= kUpdates.requestsIfLetRun[index];
  }
  block->hostReserved1[kLetRunByte] = 0;
  // Bits the operation set itself stay; this call's requests are added to them.
  block->requestFlags |= requests;
}

void Qor$activate_drv(HostFile* file, int32_t mode, int32_t, int32_t, int32_t, int32_t, int32_t) {
  if (!file) return;
  file->activeMode = mode;
  Drv_FCB* block = file->controlBlock;
  if (!block) return;
  block->keys = file->hostKeys;
  block->keyCount = file->hostKeys ? file->hostKeyCount : 0;
  block->memos = file->hostMemos;
  block->memoCount = file->hostMemos ? file->hostMemoCount : 0;
  // A key's file is the block whose layout its fields belong to (the key properties map
  // positions through it). A key still naming the block of an earlier activation moves to
  // this one; a file set to another block stays.
  for (uint32_t i = 0; i < block->keyCount; ++i) {
    Drv_KCB& key = block->keys[i];
    if (key.file == nullptr || key.file == file->keysBlock) key.file = block;
  }
  file->keysBlock = block;
}

void Qor$deactivate_drv(HostFile* file) {
  if (!file) return;
  file->activeMode = -1;
  // The block is released after this (or already was): no key may keep pointing at it.
  for (uint32_t i = 0;
       file->keysBlock != nullptr && file->hostKeys != nullptr && i < file->hostKeyCount; ++i) {
    if (file->hostKeys[i].file == file->keysBlock) file->hostKeys[i].file = nullptr;
  }
  file->keysBlock = nullptr;
}

// The thread argument names the thread the program runs on; the release runs on the calling
// thread, which is that thread whenever the driver asks (it passes Qor$THREAD()).
void QOR$FILE_DESTROY(HostFile* file, int32_t) {
  if (!file || !file->driver || !file->driver->entryAddress) return;
  Slot slots[1] = {0};
  file->driver->entryAddress(op::RELEASE, file, slots);
}

int32_t Qor$CHANGE_FILE(HostFile* file, const char* driverName) {
  const DrvReg* registration = host::findDriver(driverName);
  if (!file || !registration) return 0;
  file->driver = registration;
  return 1;
}

int32_t Qor$CHANGE_DRIVER(HostFile* file, intptr_t registration) {
  const DrvReg* record = reinterpret_cast<const DrvReg*>(registration);
  if (!file || !record || !record->entryAddress) return 0;
  file->driver = record;
  return 1;
}

int32_t Qor$THREAD() {
  thread_local int32_t number = 0;
  if (number == 0) number = nextThreadNumber.fetch_add(1, std::memory_order_relaxed);
  return number;
}

int32_t Qor$getLogoutNumber(HostFile* file) {
  return file ? file->logoutNumber : 0;
}

}  // extern "C"

namespace host {

int32_t activeMode(const HostFile* file) {
  return file ? file->activeMode : -1;
}

}  // namespace host
