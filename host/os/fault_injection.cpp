// Counting wrappers for the entries of the operating-system call table, and the faults they
// inject on request. The wrappers are plain functions (the table holds function pointers), so
// the state of the one live injector is process-wide.
#include "host/os/fault_injection.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace host {
namespace {

// Doubles as the length of perCall, which is indexed by the OsCall value, so the value of a file
// call must stay below anyFile.
constexpr int kFileCalls = static_cast<int>(OsCall::anyFile);
constexpr int kNoTarget = -1;

// The counters and settings are atomic because wrapped calls may come from several threads at
// once; below is a plain table, filled before the wrappers are installed.
struct InjectorState {
  OsCalls below;  // what the wrappers call through: the table as it was at construction
  std::atomic<bool> alive{false};
  std::atomic<uint64_t> perCall[kFileCalls];
  std::atomic<uint64_t> anyFile{0};
  std::atomic<uint64_t> allocations{0};
  std::atomic<uint64_t> injected{0};
  // The call fault.
  std::atomic<int> failTarget{kNoTarget};
  std::atomic<uint64_t> failNth{0};
  std::atomic<int> failErrno{0};
  std::atomic<bool> failPersistent{false};
  // Write faults; 0 and -1 mean none.
  std::atomic<uint64_t> shortNth{0};
  // Bytes that pwrite may still write. 0 is a full disk, not a missing limit, which is why "none"
  // has to be negative.
  std::atomic<int64_t> diskLeft{-1};
  // The allocation fault; 0 means none.
  std::atomic<uint64_t> allocNth{0};
  std::atomic<bool> allocPersistent{false};
};

InjectorState state;

// With nth 3, the third call is struck, and with persistent every later one too. An nth of 0
// strikes nothing.
bool strikes(uint64_t seen, uint64_t nth, bool persistent) {
  return nth != 0 && (seen == nth || (persistent && seen > nth));
}

// Counts one call of `call` and answers whether it is to fail (errno is then set). `number`
// receives the call's 1-based number among calls of its entry.
bool failThis(OsCall call, uint64_t* number = nullptr) {
  const int index = static_cast<int>(call);
  // fetch_add answers the old value, so adding 1 makes the numbers start at 1. Counting comes
  // before the fault test, so calls that are made to fail are counted as well.
  const uint64_t seen = state.perCall[index].fetch_add(1) + 1;
  const uint64_t seenAny = state.anyFile.fetch_add(1) + 1;
  if (number) *number = seen;
  const int target = state.failTarget.load();
  if (target == kNoTarget) return false;
  // After one open and two preads, the second pread has seen 2 and seenAny 3: it is hit by nth 2
  // aimed at pread or nth 3 aimed at anyFile. A call of an entry that is not the target gets 0,
  // which never strikes.
  const uint64_t counted =
      target == static_cast<int>(OsCall::anyFile) ? seenAny : (target == index ? seen : 0);
  if (counted == 0 || !strikes(counted, state.failNth.load(), state.failPersistent.load())) {
    return false;
  }
  state.injected.fetch_add(1);
  errno = state.failErrno.load();
  return true;
}

// malloc, calloc and realloc share one count, kept apart from the file calls.
bool refuseAllocation() {
  const uint64_t seen = state.allocations.fetch_add(1) + 1;
  if (!strikes(seen, state.allocNth.load(), state.allocPersistent.load())) return false;
  state.injected.fetch_add(1);
  errno = ENOMEM;
  return true;
}

int openWrapper(const char* path, int flags, mode_t mode) {
  return failThis(OsCall::open) ? -1 : state.below.open(path, flags, mode);
}

int closeWrapper(int fd) {
  // An injected failure still closes the descriptor, so that a test does not leak it. The real
  // close may change errno, hence the saved copy.
  if (!failThis(OsCall::close)) return state.below.close(fd);
  const int chosen = errno;
  state.below.close(fd);
  errno = chosen;
  return -1;
}

ssize_t preadWrapper(int fd, void* buffer, size_t count, off_t offset) {
  return failThis(OsCall::pread) ? -1 : state.below.pread(fd, buffer, count, offset);
}

ssize_t pwriteWrapper(int fd, const void* buffer, size_t count, off_t offset) {
  uint64_t number = 0;
  if (failThis(OsCall::pwrite, &number)) return -1;
  size_t wanted = count;
  // A short write halves the request: 10 bytes become 5, and 1 byte becomes 0, answered without
  // calling the real pwrite. A call already failed above never gets here.
  if (count > 0 && number == state.shortNth.load()) {
    wanted = count / 2;
    state.injected.fetch_add(1);
    if (wanted == 0) return 0;
  }
  // Reserve room on the "disk" before writing, so that threads share what is left fairly.
  int64_t left = state.diskLeft.load();
  int64_t taken = 0;
  // A failed exchange reloads left, and taken is worked out again from it. With 100 bytes left and
  // two threads writing 60 each, one takes 60 and the other 40.
  while (left >= 0) {
    taken = std::min<int64_t>(static_cast<int64_t>(wanted), left);
    if (state.diskLeft.compare_exchange_weak(left, left - taken)) break;
  }
  // After the loop left still holds the amount before this reservation, so a value of 0 or more
  // means that a limit applies. An empty write passes even on a full disk.
  if (left >= 0 && wanted > 0) {
    if (taken == 0) {
      state.injected.fetch_add(1);
      errno = ENOSPC;
      return -1;
    }
    if (static_cast<size_t>(taken) < wanted) {
      state.injected.fetch_add(1);
      wanted = static_cast<size_t>(taken);
    }
  }
  const ssize_t written = state.below.pwrite(fd, buffer, wanted, offset);
  if (left >= 0) {
    // Gives back what was reserved but not written; a failed write (-1) counts as nothing written.
    const int64_t unused = taken - (written > 0 ? written : 0);
    if (unused > 0) state.diskLeft.fetch_add(unused);
  }
  return written;
}

int fstatWrapper(int fd, struct stat* status) {
  return failThis(OsCall::fstat) ? -1 : state.below.fstat(fd, status);
}

off_t lseekWrapper(int fd, off_t offset, int whence) {
  return failThis(OsCall::lseek) ? -1 : state.below.lseek(fd, offset, whence);
}

int statWrapper(const char* path, struct stat* status) {
  return failThis(OsCall::stat) ? -1 : state.below.stat(path, status);
}

int fsyncWrapper(int fd) {
  return failThis(OsCall::fsync) ? -1 : state.below.fsync(fd);
}

int ftruncateWrapper(int fd, off_t length) {
  return failThis(OsCall::ftruncate) ? -1 : state.below.ftruncate(fd, length);
}

int fcntlLockWrapper(int fd, int command, struct flock* lock) {
  return failThis(OsCall::fcntlLock) ? -1 : state.below.fcntlLock(fd, command, lock);
}

int unlinkWrapper(const char* path) {
  return failThis(OsCall::unlink) ? -1 : state.below.unlink(path);
}

int renameWrapper(const char* from, const char* to) {
  return failThis(OsCall::rename) ? -1 : state.below.rename(from, to);
}

int renameNoReplaceWrapper(const char* from, const char* to) {
  return failThis(OsCall::renameNoReplace) ? -1 : state.below.renameNoReplace(from, to);
}

int linkatWrapper(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
  return failThis(OsCall::linkat) ? -1 : state.below.linkat(fromFolder, from, toFolder, to, flags);
}

void* mallocWrapper(size_t size) {
  return refuseAllocation() ? nullptr : state.below.malloc(size);
}

void* callocWrapper(size_t count, size_t size) {
  return refuseAllocation() ? nullptr : state.below.calloc(count, size);
}

void* reallocWrapper(void* block, size_t size) {
  return refuseAllocation() ? nullptr : state.below.realloc(block, size);
}

}  // namespace

FaultInjector::FaultInjector() : saved_(osCalls()) {
  // A second injector would save the wrappers themselves as the table below, and each wrapper
  // would then call itself without end.
  if (state.alive.exchange(true)) {
    std::fprintf(stderr, "FaultInjector: only one injector may be alive at a time\n");
    std::abort();
  }
  state.below = saved_;
  for (auto& counter : state.perCall) counter.store(0);
  state.anyFile.store(0);
  state.allocations.store(0);
  state.injected.store(0);
  // The errno value and the persistent flags are not reset: they have no effect until a fault is
  // armed, which sets them anew.
  state.failTarget.store(kNoTarget);
  state.failNth.store(0);
  state.shortNth.store(0);
  state.diskLeft.store(-1);
  state.allocNth.store(0);

  OsCalls& calls = osCalls();
  calls.open = openWrapper;
  calls.close = closeWrapper;
  calls.pread = preadWrapper;
  calls.pwrite = pwriteWrapper;
  calls.fstat = fstatWrapper;
  calls.lseek = lseekWrapper;
  calls.stat = statWrapper;
  calls.fsync = fsyncWrapper;
  calls.ftruncate = ftruncateWrapper;
  calls.fcntlLock = fcntlLockWrapper;
  calls.unlink = unlinkWrapper;
  calls.rename = renameWrapper;
  calls.renameNoReplace = renameNoReplaceWrapper;
  calls.linkat = linkatWrapper;
  calls.malloc = mallocWrapper;
  calls.calloc = callocWrapper;
  calls.realloc = reallocWrapper;
}

FaultInjector::~FaultInjector() {
  // Restores the whole table, so any change made to it during the injector's life is undone too.
  // The counts stay until the next construction.
  osCalls() = saved_;
  state.alive.store(false);
}

// nth counts from the injector's construction, not from this call: to fail the next pread, pass
// calls(OsCall::pread) + 1.
void FaultInjector::failCall(OsCall call, uint64_t nth, int errnoValue, bool persistent) {
  state.failNth.store(nth);
  state.failErrno.store(errnoValue);
  state.failPersistent.store(persistent);
  // Stored last because failThis reads the target first: while no fault was armed before, a call
  // that sees the target also sees its settings.
  state.failTarget.store(static_cast<int>(call));
}

void FaultInjector::shortWrite(uint64_t nth) {
  state.shortNth.store(nth);
}

void FaultInjector::diskFullAfter(uint64_t bytes) {
  // Without the cap, a huge count would turn negative and mean no limit.
  state.diskLeft.store(static_cast<int64_t>(std::min<uint64_t>(bytes, INT64_MAX)));
}

void FaultInjector::failAllocation(uint64_t nth, bool persistent) {
  state.allocPersistent.store(persistent);
  state.allocNth.store(nth);
}

uint64_t FaultInjector::calls(OsCall call) const {
  // anyFile is one past the end of perCall, so it must be answered before the indexing.
  if (call == OsCall::anyFile) return state.anyFile.load();
  return state.perCall[static_cast<int>(call)].load();
}

uint64_t FaultInjector::allocations() const {
  return state.allocations.load();
}

// One pwrite can add two: 10 bytes halved to 5 and then cut to the 3 left on the disk count as two
// faults.
uint64_t FaultInjector::faultsInjected() const {
  return state.injected.load();
}

}  // namespace host
