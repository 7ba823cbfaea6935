// The host's file handles on POSIX: a small table from 32-bit handle numbers to an open file
// description with the handle's own position and access. Reads and writes are pread/pwrite at
// that position, so a seek is bookkeeping and the following read is one system call.
//
// Each handle also keeps the file length it last learnt (from the file system, and from what
// its own reads and writes showed). A seek within that length needs no question; only one
// past it asks the file system again before it answers "beyond the end". __OsGetFileLen
// always asks. The question is an lseek to the end, which costs about half an fstat.
#include "host/os/os_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include "host/os/file_kind.h"
#include "host/os/os_calls.h"
#include "host/os/os_errors.h"
#include "host/os/share_modes.h"

namespace host {
namespace {

constexpr uint64_t kMaxPosition = 0xFFFFFFFFu;  // positions are 32-bit unsigned
constexpr size_t kMaxTransfer = 0x7FFFF000;     // the most Linux moves in one read or write
constexpr uint32_t kMaxHandles = 0xFFFF;        // slot number + 1 fills the low 16 bits
constexpr int32_t kSeekBeyondEnd = 6;

struct Counters {
  uint64_t open, create, close, read, write, seek, getPos, getLen, commit, truncate, lock, unlock,
      remove;
};
// Each thread counts its own calls: a count shared by all threads would put one cache line
// that every primitive writes under every thread reading its own file (and lose counts to
// the race). Initial-exec reaches them without a call; a program that loads the library
// with dlopen still can (these 104 bytes fit the static reserve the C library keeps).
constinit __attribute__((tls_model("initial-exec"))) thread_local Counters counters{};

inline void count(uint64_t& counter) {
  ++counter;
}

struct OsHandle {
  Descriptor descriptor{-1, false, false};
  uint64_t position = 0;
  uint64_t knownLength = 0;  // the file is at least this long, as far as this handle saw
  bool mayRead = false;      // the handle's access, which the descriptor's may exceed
  bool mayWrite = false;
  // Where the handle's byte-range locks go: the descriptor itself when it can write. A handle
  // whose descriptor may only read decides at its first lock (fd -1 until then): a writable
  // twin of the descriptor that it owns, or the descriptor itself (see host/os/share_modes.cpp).
  Descriptor locks{-1, false, false};
  // Changed through this handle since it was opened or last committed: a commit of a handle
  // that changed nothing has nothing of its own to write to the disk, and skips the fsync
  // (most of what closing such a file cost). Set before the change is tried, so a write that
  // fails part way is still committed.
  bool changed = false;
};

// Handle numbers are (generation << 16) | (slot + 1): never 0, and a closed handle's number
// stays invalid until its slot has been reused 65536 times.
//
// Every file primitive looks its handle up, so the lookup takes no lock: slots live in pages
// that, once made, stay where they are until the process ends, and each slot's `live` word
// holds the number it answers to (0 while free), stored after the entry is filled in and
// cleared before the slot is given up. Adding and removing hold the mutex among themselves;
// the caller's contract (one thread per handle) covers the use of an entry outside it.
class HandleTable {
 public:
  constexpr HandleTable() = default;

  uint32_t add(const OsHandle& entry) {
    std::lock_guard<std::mutex> guard(mutex_);
    uint32_t slot;
    if (!free_.empty()) {
      slot = free_.back();
      free_.pop_back();
    } else {
      if (slotCount_ >= kMaxHandles) return 0;
      slot = slotCount_;
      if (slot % kPageSlots == 0) {
        Page* page = new (std::nothrow) Page;
        if (!page) return 0;
        pages_[slot / kPageSlots].store(page, std::memory_order_release);
      }
      ++slotCount_;
    }
    Slot& target = slotAt(slot);
    target.entry = entry;
    const uint32_t number = (uint32_t{target.generation} << 16) | (slot + 1);
    target.live.store(number, std::memory_order_release);
    return number;
  }

  OsHandle* find(uint32_t handle) {
    Slot* slot = locate(handle);
    return slot ? &slot->entry : nullptr;
  }

  // Takes the handle out of the table; answers its descriptor, or -1 for an unknown handle.
  // *twin receives the descriptor that holds its locks when that is one of its own, else -1.
  int remove(uint32_t handle, int* twin) {
    std::lock_guard<std::mutex> guard(mutex_);
    Slot* slot = locate(handle);
    if (!slot) return -1;
    const int fd = slot->entry.descriptor.fd;
    const int locksFd = slot->entry.locks.fd;
    *twin = locksFd >= 0 && locksFd != fd ? locksFd : -1;
    slot->live.store(0, std::memory_order_release);
    slot->entry.descriptor.fd = -1;
    slot->entry.locks.fd = -1;
    ++slot->generation;
    free_.push_back((handle & 0xFFFF) - 1);
    return fd;
  }

 private:
  static constexpr uint32_t kPageSlots = 256;
  static constexpr uint32_t kPageCount = (kMaxHandles + kPageSlots - 1) / kPageSlots;

  // A line of its own for each slot: every read and seek writes its handle's position, and
  // handles that two threads use side by side would otherwise share a cache line.
  struct alignas(64) Slot {
    OsHandle entry;
    uint16_t generation = 1;        // changed under the mutex only
    std::atomic<uint32_t> live{0};  // the handle number this slot answers to, 0 when free
  };
  struct Page {
    Slot slots[kPageSlots];
  };

  Slot& slotAt(uint32_t slot) {
    return pages_[slot / kPageSlots].load(std::memory_order_acquire)->slots[slot % kPageSlots];
  }

  Slot* locate(uint32_t handle) {
    const uint32_t number = handle & 0xFFFF;
    if (number == 0) return nullptr;
    Page* page = pages_[(number - 1) / kPageSlots].load(std::memory_order_acquire);
    if (!page) return nullptr;
    Slot& slot = page->slots[(number - 1) % kPageSlots];
    return slot.live.load(std::memory_order_acquire) == handle ? &slot : nullptr;
  }

  std::mutex mutex_;
  std::atomic<Page*> pages_[kPageCount] = {};
  uint32_t slotCount_ = 0;
  std::vector<uint32_t> free_;
};

// Made at compile time, so a lookup needs no test of whether it exists yet, and never
// destroyed: handles may outlive main() (static destructors and exit handlers close files).
union TableStorage {
  constexpr TableStorage() : table() {}
  ~TableStorage() {}
  HandleTable table;
};
constinit TableStorage tableStorage;

HandleTable& handles() {
  return tableStorage.table;
}

inline OsHandle* findHandle(uint32_t handle) {
  return handles().find(handle);
}

int openCall(const char* name, int flags, mode_t mode = 0) {
  return retryOnEintr([&] { return osCalls().open(name, flags | kOpenNameFlags, mode); });
}

// The file's length now, as the file system has it; the handle remembers it. False with
// errno set when it cannot be had. What cannot seek (a terminal, a pipe) has the length its
// status gives.
bool askLength(OsHandle* entry, int64_t* length) {
  const int fd = entry->descriptor.fd;
  off_t end = retryOnEintr([&] { return osCalls().lseek(fd, 0, SEEK_END); });
  if (end < 0 && errno == ESPIPE) {
    struct stat status;
    if (retryOnEintr([&] { return osCalls().fstat(fd, &status); }) != 0) return false;
    end = status.st_size;
  }
  if (end < 0) return false;
  *length = end;
  entry->knownLength = static_cast<uint64_t>(end);
  return true;
}

void closeQuietly(int fd) {
  const int savedErrno = errno;
  osCalls().close(fd);
  errno = savedErrno;
}

// How often an open tries again when the name was changed under it (see NameHold): a name
// that keeps changing faster than it can be opened is refused (5).
constexpr int kOpenAttempts = 8;

// Checks what was opened, records its sharing and enters it in the table. Closes the
// descriptor on failure; *renamed tells that the name no longer leads to what was opened.
int32_t admit(OsHandle entry, const char* name, ShareRequest request, uint32_t* handle,
              bool* renamed) {
  *renamed = false;
  const int fd = entry.descriptor.fd;
  struct stat status;
  if (retryOnEintr([&] { return osCalls().fstat(fd, &status); }) != 0) {
    const int32_t error = osFailure(errno, OsErrorUse::file, name);
    closeQuietly(fd);
    return error;
  }
  if (const int32_t error = fileKindError(status)) {
    closeQuietly(fd);
    return error;
  }
  if (!S_ISREG(status.st_mode)) request.empties = false;  // the null device is always empty
  entry.knownLength = static_cast<uint64_t>(status.st_size);
  if (const int32_t error = registerSharing(entry.descriptor, request, name, renamed)) {
    closeQuietly(fd);
    return error;
  }
  const uint32_t number = handles().add(entry);
  if (number == 0) {
    closeQuietly(fd);
    return osFailure(EMFILE);
  }
  *handle = number;
  return 0;
}

// The descriptor that takes the handle's locks; nullptr (the error in *error) when the writable
// twin a read-only handle needs cannot be had for a reason other than a refusal to write.
const Descriptor* lockPlace(OsHandle* entry, int32_t* error) {
  if (entry->locks.fd >= 0) return &entry->locks;
  int twin = -1;
  if ((*error = openLockTwin(entry->descriptor.fd, &twin)) != 0) return nullptr;
  entry->locks = twin >= 0 ? Descriptor{twin, true, true} : entry->descriptor;
  return &entry->locks;
}

}  // namespace

OsCallCounts osCallCounts() {
  const Counters& c = counters;
  return {c.open,   c.create, c.close,    c.read, c.write,  c.seek,  c.getPos,
          c.getLen, c.commit, c.truncate, c.lock, c.unlock, c.remove};
}

void resetOsCallCounts() {
  counters = Counters{};
}

}  // namespace host

using host::findHandle;
using host::osCalls;
using host::osFailure;
using host::OsHandle;
using host::retryOnEintr;

extern "C" {

int32_t __OsOpenFile(const char* name, uint32_t* handle, int32_t mode) {
  host::count(host::counters.open);
  if (!handle) return osFailure(EINVAL);
  *handle = 0;
  const int access = mode & 0x3;
  host::ShareRequest request{access != 1, access != 0, false, false};
  if (!name || access == 3 || !host::decodeSharing(mode, request)) return osFailure(EINVAL);

  for (int attempt = 1;; ++attempt) {
    OsHandle entry;
    entry.mayRead = request.reads;
    entry.mayWrite = request.writes;
    // A read-only handle never opens the file for writing; its exclusive byte-range locks
    // get a writable twin at its first lock (see host/os/share_modes.cpp).
    // A write-only handle is opened for reading too when the system allows it, only so that
    // the driver can look at the file's end before it appends (__OsPeekFile); the program's
    // reads through it are refused all the same.
    int fd = host::openCall(name, access == 0 ? O_RDONLY : O_RDWR);
    bool readable = true;
    if (fd < 0 && access == 1 && (errno == EACCES || errno == EPERM)) {
      fd = host::openCall(name, O_WRONLY);
      readable = false;
    }
    if (fd < 0) return osFailure(errno, host::OsErrorUse::file, name);
    entry.descriptor = {fd, readable, access != 0};
    if (access != 0) entry.locks = entry.descriptor;
    bool renamed = false;
    const int32_t error = host::admit(entry, name, request, handle, &renamed);
    if (!renamed || attempt == host::kOpenAttempts) return error;
  }
}

// The attributes argument is accepted for the caller's sake and not used: the file is created
// as a normal file with the permissions the process's umask allows.
int32_t __OsCreateFile(const char* name, uint32_t* handle, int32_t /*attributes*/) {
  host::count(host::counters.create);
  if (!handle) return osFailure(EINVAL);
  *handle = 0;
  if (!name) return osFailure(EINVAL);
  int fd = -1;
  uint32_t number = 0;
  for (int attempt = 1;; ++attempt) {
    fd = host::openCall(name, O_RDWR | O_CREAT, 0666);
    if (fd < 0) return osFailure(errno, host::OsErrorUse::file, name);
    OsHandle entry;
    entry.descriptor = entry.locks = {fd, true, true};
    entry.mayRead = entry.mayWrite = true;
    entry.changed = true;  // it empties the file
    // The file is emptied only once the sharing check has admitted us and no other handle has
    // it open: an open elsewhere keeps its contents (and its confirmed lines).
    const host::ShareRequest request{true, true, false, false, true};
    bool renamed = false;
    const int32_t error = host::admit(entry, name, request, &number, &renamed);
    if (error == 0) break;
    if (!renamed || attempt == host::kOpenAttempts) return error;
  }
  if (OsHandle* created = findHandle(number)) created->knownLength = 0;
  *handle = number;
  return 0;
}

int32_t __OsCloseFile(uint32_t handle) {
  host::count(host::counters.close);
  int twin = -1;
  const int fd = host::handles().remove(handle, &twin);
  if (fd < 0) return osFailure(EBADF);
  if (twin >= 0) osCalls().close(twin);  // holds only the handle's locks
  // Never retried: Linux has released the descriptor even when close answers EINTR.
  if (osCalls().close(fd) != 0 && errno != EINTR) return osFailure(errno);
  return 0;
}

__attribute__((hot)) int32_t __OsReadFile(uint32_t handle, void* buffer, uint32_t count,
                                          uint32_t* done) {
  host::count(host::counters.read);
  if (done) *done = 0;
  OsHandle* entry = findHandle(handle);
  if (!entry) return osFailure(EBADF);
  if (!entry->mayRead) return osFailure(EACCES);
  if (count == 0) return 0;
  if (!buffer) return osFailure(EINVAL);
  size_t wanted = count < host::kMaxTransfer ? count : host::kMaxTransfer;
  const uint64_t room = host::kMaxPosition - entry->position;
  if (wanted > room) wanted = static_cast<size_t>(room);
  const ssize_t moved = retryOnEintr([&] {
    return osCalls().pread(entry->descriptor.fd, buffer, wanted,
                           static_cast<off_t>(entry->position));
  });
  if (moved < 0) return osFailure(errno);
  const uint64_t reached = entry->position + static_cast<uint64_t>(moved);
  // A short read met the end: the file is exactly that long now.
  if (static_cast<size_t>(moved) < wanted || reached > entry->knownLength) {
    entry->knownLength = reached;
  }
  entry->position = reached;
  if (done) *done = static_cast<uint32_t>(moved);
  return 0;
}

// One thread uses a handle at a time (see os_file.h), so the read is let through for this
// call alone.
int32_t __OsPeekFile(uint32_t handle, void* buffer, uint32_t count, uint32_t* done) {
  if (done) *done = 0;
  OsHandle* entry = findHandle(handle);
  if (!entry) return osFailure(EBADF);
  if (!entry->descriptor.readable) return osFailure(EACCES);
  const bool mayRead = entry->mayRead;
  entry->mayRead = true;
  const int32_t error = __OsReadFile(handle, buffer, count, done);
  entry->mayRead = mayRead;
  return error;
}

// One pwrite: a short write (a disk that filled up on the way) is answered 0 with the bytes
// actually written in *done, and the caller compares; a write that stores nothing fails.
__attribute__((hot)) int32_t __OsWriteFile(uint32_t handle, const void* buffer, uint32_t count,
                                           uint32_t* done) {
  host::count(host::counters.write);
  if (done) *done = 0;
  OsHandle* entry = findHandle(handle);
  if (!entry) return osFailure(EBADF);
  if (!entry->mayWrite) return osFailure(EACCES);
  if (count == 0) return 0;
  if (!buffer) return osFailure(EINVAL);
  // Positions are 32-bit: a file cannot grow past what they address.
  if (entry->position + count > host::kMaxPosition + 1) return osFailure(EFBIG);
  entry->changed = true;
  const size_t wanted = count < host::kMaxTransfer ? count : host::kMaxTransfer;
  const ssize_t moved = retryOnEintr([&] {
    return osCalls().pwrite(entry->descriptor.fd, buffer, wanted,
                            static_cast<off_t>(entry->position));
  });
  if (moved < 0) return osFailure(errno);
  entry->position += static_cast<uint64_t>(moved);
  if (entry->position > entry->knownLength) entry->knownLength = entry->position;
  if (done) *done = static_cast<uint32_t>(moved);
  return 0;
}

// Origin 0 takes offset as unsigned; origins 1 and 2 take it as a signed 32-bit distance, so
// 0xFFFFFFFF from the end is the last byte. A position before the start or past 32 bits
// answers 87 and leaves the position as it was.
__attribute__((hot)) int32_t __OsSeekFile(uint32_t handle, uint32_t offset, int32_t origin,
                                          uint32_t* position) {
  host::count(host::counters.seek);
  OsHandle* entry = findHandle(handle);
  if (!entry) return osFailure(EBADF);
  if (origin < 0 || origin > 2) return osFailure(EINVAL);

  bool haveLength = false;
  int64_t length = 0;
  auto readLength = [&] {
    if (!host::askLength(entry, &length)) return false;
    haveLength = true;
    return true;
  };
  int64_t target;
  if (origin == 0) {
    target = offset;
  } else if (origin == 1) {
    target = static_cast<int64_t>(entry->position) + static_cast<int32_t>(offset);
  } else {
    if (!readLength()) return osFailure(errno);
    target = length + static_cast<int32_t>(offset);
  }
  if (target < 0 || target > static_cast<int64_t>(host::kMaxPosition)) {
    return osFailure(EINVAL);
  }
  // A target within the length this handle already knows cannot lie beyond the end; only a
  // target past it needs a fresh look.
  const bool withinKnown = static_cast<uint64_t>(target) <= entry->knownLength;
  if (!haveLength && !withinKnown && !readLength()) return osFailure(errno);
  entry->position = static_cast<uint64_t>(target);
  if (position) *position = static_cast<uint32_t>(target);
  return haveLength && target > length ? host::kSeekBeyondEnd : 0;
}

int32_t __OsGetFilePos(uint32_t handle, uint32_t* position) {
  host::count(host::counters.getPos);
  OsHandle* entry = findHandle(handle);
  if (!entry) return osFailure(EBADF);
  if (!position) return osFailure(EINVAL);
  *position = static_cast<uint32_t>(entry->position);
  return 0;
}

int32_t __OsGetFileLen(uint32_t handle, uint32_t* length) {
  host::count(host::counters.getLen);
  OsHandle* entry = findHandle(handle);
  if (!entry) return osFailure(EBADF);
  if (!length) return osFailure(EINVAL);
  int64_t size = 0;
  if (!host::askLength(entry, &size)) return osFailure(errno);
  *length =
      static_cast<uint64_t>(size) > host::kMaxPosition ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
  return 0;
}

int32_t __OsCommitFile(uint32_t handle) {
  host::count(host::counters.commit);
  OsHandle* entry = findHandle(handle);
  if (!entry) return osFailure(EBADF);
  if (!entry->changed) return 0;
  if (retryOnEintr([&] { return osCalls().fsync(entry->descriptor.fd); }) != 0) {
    // A device such as /dev/null has nothing to write back and answers EINVAL.
    if (errno != EINVAL) return osFailure(errno);  // still changed: the next commit tries again
  }
  entry->changed = false;
  return 0;
}

int32_t __OsFileTruncate(uint32_t handle) {
  host::count(host::counters.truncate);
  OsHandle* entry = findHandle(handle);
  if (!entry) return osFailure(EBADF);
  if (!entry->mayWrite) return osFailure(EACCES);
  entry->changed = true;
  if (retryOnEintr([&] {
        return osCalls().ftruncate(entry->descriptor.fd, static_cast<off_t>(entry->position));
      }) != 0) {
    return osFailure(errno);
  }
  entry->knownLength = entry->position;
  return 0;
}

namespace {
std::atomic<bool> waitsCancelled{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
}  // namespace

void __OsCancelWaits(int32_t cancel) {
  waitsCancelled.store(cancel != 0, std::memory_order_relaxed);
}

int32_t __OsLockFile(uint32_t handle, uint32_t offset, uint32_t length) {
  host::count(host::counters.lock);
  OsHandle* entry = findHandle(handle);
  if (!entry) return osFailure(EBADF);
  if (length == 0) return osFailure(EINVAL);  // before a twin is opened for nothing
  int32_t error = 0;
  const host::Descriptor* place = host::lockPlace(entry, &error);
  if (!place) return error;
  error = host::lockRange(*place, offset, length);
  if (error == host::kOsLockViolation && waitsCancelled.load(std::memory_order_relaxed)) {
    return host::kOsOperationAborted;
  }
  return error;
}

int32_t __OsUnlockFile(uint32_t handle, uint32_t offset, uint32_t length) {
  host::count(host::counters.unlock);
  OsHandle* entry = findHandle(handle);
  if (!entry) return osFailure(EBADF);
  // A handle that never locked holds nothing: its own descriptor answers as well.
  return host::unlockRange(entry->locks.fd >= 0 ? entry->locks : entry->descriptor, offset, length);
}

// A file that a handle of the host has open, in any process, is not removed (5): the
// handle would go on writing to a deleted file.
int32_t __OsDeleteFile(const char* name) {
  host::count(host::counters.remove);
  if (!name) return osFailure(EINVAL);
  host::NameHold hold;
  if (const int32_t error = hold.take(name)) return error;
  if (hold.nullDevice()) return osFailure(EACCES);  // every program's: never removed
  if (retryOnEintr([&] { return osCalls().unlink(name); }) != 0) {
    return osFailure(errno, host::OsErrorUse::file, name);
  }
  return 0;
}

}  // extern "C"
