// Sharing modes and byte-range locks of the host's file handles.
//
// Why open file description locks. Programs expect two things of a handle: its sharing mode
// (deny read, deny write, ...) is honoured by every later open of the file, in any process,
// and a byte range it locks is refused to every other handle, including other handles of the
// same process. POSIX process-associated locks (F_SETLK) give neither: they belong to the
// process, so two handles of one process never conflict, and closing any descriptor of the file
// silently drops all of the process's locks on it, so closing one handle would unlock
// another. Open file description locks (F_OFD_SETLK, F_OFD_GETLK) belong to the description
// that open() made, that is to exactly one handle: they conflict with every other description,
// in this process too, and go away only when that description is closed. That is the
// per-handle behaviour we need, for the program's locks and for recording sharing modes.
//
// How sharing is recorded. Each open takes small locks far beyond any real file offset (at
// 2^62; locks there lock no data) in up to four regions: "reads", "writes", "denies reading",
// "denies writing". An open is refused (5) when it reads and someone denies reading, writes and
// someone denies writing, denies reading and someone reads, or denies writing and someone
// writes; F_OFD_GETLK over a region tells whether any other description holds a lock in it.
// Each open locks a random byte of each region, so that several opens can be recorded at once
// even when their descriptors can only hold write locks (a write-only descriptor cannot take a
// read lock); a collision is detected by the kernel and another byte chosen.
//
// Check and register: the open first registers, then checks, while holding the guard byte. The
// guard (a write lock, waited for) serialises opens so that two that would exclude each other
// cannot both pass. A descriptor that may not write (a read-only open, or a file we may only
// read) can hold only a shared guard; that is still safe because registration comes before the
// check: of two racing opens that exclude each other, the later check always sees the earlier
// registration (at worst both are refused, never both admitted).
//
// Changing a name under open handles. Removing, renaming or replacing a file (the target of
// a copy) that a handle has open would leave the handle on a file its name no longer leads
// to: its later lines would go to a deleted file. So the name change takes a NameHold: it
// opens the file, takes the guard (waiting, like an open) and refuses (5) while any other
// description holds a registration in the reads or writes region, which every open of the
// host has; it keeps the guard until the name has changed. An open that got its descriptor
// before the change registers only once it has the guard, and then checks that its name
// still leads to its descriptor's file; if not, it opens the name again. Either the open is
// recorded before the hold looks, or it finds the name changed. One gap remains, for files
// that the hold cannot open for writing: its guard is then shared, so a read-only open and the
// hold may overlap; such a handle cannot write, so no line can be lost to it. Opens by other
// software take none of these locks and cannot be seen.
//
// Read-only handles. A read-only open keeps a read-only descriptor, so that the file is never
// opened for writing by a handle that only reads (a watcher would see a write at every close).
// Its sharing record needs nothing more: its registrations are read locks, and its guard is
// shared. A shared guard still serialises it against every open that may write and against
// NameHold; only two read-only opens that exclude each other (one denies reading) can overlap,
// and then, registration coming before the check, at worst both are refused, never both
// admitted. The program's locks on such a handle must still exclude every other handle, and
// F_WRLCK needs a writable descriptor: at its first lock the handle opens a second, writable
// description of the file (openLockTwin), which holds its locks and nothing else. When the
// system refuses that (a file we may only read), the handle's locks are read locks on its own
// descriptor: they still exclude every handle that can write, but two such handles, which
// cannot change the file, may hold the same range at once.
#include "host/os/share_modes.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <random>

#include "host/os/file_kind.h"
#include "host/os/os_calls.h"
#include "host/os/os_errors.h"

namespace host {
namespace {

constexpr off_t kShareBase = off_t{1} << 62;
constexpr off_t kGuardByte = kShareBase;
constexpr off_t kRegionSize = off_t{1} << 40;
enum Region { kReads = 0, kWrites = 1, kDeniesRead = 2, kDeniesWrite = 3 };
constexpr int kTokenAttempts = 16;

constexpr off_t regionStart(Region region) {
  return kShareBase + (region + 1) * kRegionSize;
}

int setLock(int fd, int command, short type, off_t start, off_t length) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  lock.l_pid = 0;  // required by the OFD commands
  return retryOnEintr([&] { return osCalls().fcntlLock(fd, command, &lock); });
}

// 0 with held set when another description holds any lock in [start, start + length).
int heldElsewhere(int fd, off_t start, off_t length, bool& held) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;  // conflicts with every lock of every other description
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  lock.l_pid = 0;
  const int result = retryOnEintr([&] { return osCalls().fcntlLock(fd, F_OFD_GETLK, &lock); });
  held = result == 0 && lock.l_type != F_UNLCK;
  return result;
}

// A random offset inside a region. Seeded once per process; the counter keeps threads apart.
off_t randomToken() {
  static const uint64_t seed = [] {
    std::random_device device;
    return (uint64_t{device()} << 32) ^ device();
  }();
  static std::atomic<uint64_t> counter{0};
  uint64_t z = seed + 0x9E3779B97F4A7C15ull * (counter.fetch_add(1) + 1);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return static_cast<off_t>(z & static_cast<uint64_t>(kRegionSize - 1));
}

int registerIn(const Descriptor& descriptor, Region region) {
  const short type = descriptor.readable ? F_RDLCK : F_WRLCK;
  int result = -1;
  for (int attempt = 0; attempt < kTokenAttempts; ++attempt) {
    result = setLock(descriptor.fd, F_OFD_SETLK, type, regionStart(region) + randomToken(), 1);
    if (result == 0 || (errno != EAGAIN && errno != EACCES)) break;
  }
  return result;
}

int32_t checkAndRegister(const Descriptor& descriptor, const ShareRequest& request) {
  const bool roles[] = {request.reads, request.writes, request.denyRead, request.denyWrite};
  for (int region = kReads; region <= kDeniesWrite; ++region) {
    if (roles[region] && registerIn(descriptor, static_cast<Region>(region)) != 0) {
      return osFailure(errno);
    }
  }
  // What this open does against what others deny, and what it denies against what others do.
  const struct {
    bool applies;
    Region against;
  } checks[] = {{request.reads, kDeniesRead},
                {request.writes, kDeniesWrite},
                {request.denyRead, kReads},
                {request.denyWrite, kWrites}};
  for (const auto& check : checks) {
    if (!check.applies) continue;
    bool held = false;
    if (heldElsewhere(descriptor.fd, regionStart(check.against), kRegionSize, held) != 0) {
      return osFailure(errno);
    }
    if (held) return osFailure(EACCES);
  }
  return 0;
}

// 0, or 5 when a handle other than fd's has the file open: every open of the host holds a
// registration in the reads or the writes region (the two lie next to each other).
int32_t refuseOtherOpens(int fd) {
  bool held = false;
  if (heldElsewhere(fd, regionStart(kReads), 2 * kRegionSize, held) != 0) return osFailure(errno);
  return held ? osFailure(EACCES) : 0;
}

// A create's emptying: only when no other handle has the file open.
int32_t emptyAlone(int fd) {
  if (const int32_t error = refuseOtherOpens(fd)) return error;
  if (retryOnEintr([&] { return osCalls().ftruncate(fd, 0); }) != 0) return osFailure(errno);
  return 0;
}

}  // namespace

bool decodeSharing(int32_t mode, ShareRequest& request) {
  switch (mode & 0x70) {
    case 0x00:
    case 0x40:
      request.denyRead = request.denyWrite = false;
      return true;
    case 0x10:
      request.denyRead = request.denyWrite = true;
      return true;
    case 0x20:
      request.denyRead = false;
      request.denyWrite = true;
      return true;
    case 0x30:
      request.denyRead = true;
      request.denyWrite = false;
      return true;
    default:
      return false;
  }
}

namespace {

// Whether name still leads to the descriptor's file.
bool nameLeadsTo(const char* name, int fd) {
  struct stat named;
  struct stat opened;
  if (retryOnEintr([&] { return osCalls().stat(name, &named); }) != 0) return false;
  if (retryOnEintr([&] { return osCalls().fstat(fd, &opened); }) != 0) return false;
  return named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

int takeGuard(const Descriptor& descriptor) {
  const short guardType = descriptor.writable ? F_WRLCK : F_RDLCK;
  return setLock(descriptor.fd, F_OFD_SETLKW, guardType, kGuardByte, 1);
}

}  // namespace

int32_t registerSharing(const Descriptor& descriptor, const ShareRequest& request, const char* name,
                        bool* renamed) {
  if (renamed) *renamed = false;
  if (takeGuard(descriptor) != 0) return osFailure(errno, OsErrorUse::lock);
  int32_t result = checkAndRegister(descriptor, request);
  if (result == 0 && name && !nameLeadsTo(name, descriptor.fd)) {
    if (renamed) *renamed = true;
    result = osFailure(EACCES);
  }
  // Under the guard, after the name was found to lead here: a file renamed away meanwhile is
  // not the one to empty, and no open can be admitted between the look and the cut.
  if (result == 0 && request.empties) result = emptyAlone(descriptor.fd);
  // A guard that could not be given back would stall every later open of the file; failing
  // this one makes the caller close the descriptor, which drops the guard with it.
  if (setLock(descriptor.fd, F_OFD_SETLK, F_UNLCK, kGuardByte, 1) != 0 && result == 0) {
    return osFailure(errno);
  }
  return result;
}

int32_t lockRange(const Descriptor& descriptor, uint64_t offset, uint64_t length) {
  if (length == 0) return osFailure(EINVAL);
  const short type = descriptor.writable ? F_WRLCK : F_RDLCK;
  if (setLock(descriptor.fd, F_OFD_SETLK, type, static_cast<off_t>(offset),
              static_cast<off_t>(length)) != 0) {
    return osFailure(errno, OsErrorUse::lock);
  }
  return 0;
}

int32_t unlockRange(const Descriptor& descriptor, uint64_t offset, uint64_t length) {
  if (length == 0) return osFailure(EINVAL);
  if (setLock(descriptor.fd, F_OFD_SETLK, F_UNLCK, static_cast<off_t>(offset),
              static_cast<off_t>(length)) != 0) {
    return osFailure(errno, OsErrorUse::lock);
  }
  return 0;
}

int32_t openLockTwin(int fd, int* twin) {
  *twin = -1;
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  const int opened = retryOnEintr([&] { return osCalls().open(path, O_RDWR | kOpenNameFlags, 0); });
  if (opened < 0) {
    // Refused for writing, or no /proc to reopen through: read locks on fd, as for a file we
    // may only read. Anything else (too many open files, no memory) fails this lock.
    const bool readLocks = errno == EACCES || errno == EPERM || errno == EROFS ||
                           errno == ETXTBSY || errno == ENOENT || errno == ENOTDIR;
    return readLocks ? 0 : osFailure(errno);
  }
  struct stat mine;
  struct stat reopened;
  if (retryOnEintr([&] { return osCalls().fstat(fd, &mine); }) != 0 ||
      retryOnEintr([&] { return osCalls().fstat(opened, &reopened); }) != 0) {
    const int32_t error = osFailure(errno);
    osCalls().close(opened);
    return error;
  }
  if (mine.st_dev != reopened.st_dev || mine.st_ino != reopened.st_ino) {
    osCalls().close(opened);  // not a /proc we can trust: never lock another file
    return 0;
  }
  *twin = opened;
  return 0;
}

NameHold::~NameHold() {
  if (fd_ >= 0) osCalls().close(fd_);  // drops the guard with the description
}

int32_t NameHold::take(const char* name) {
  constexpr int kFlags = O_NOFOLLOW | kOpenNameFlags;
  found_ = nullDevice_ = false;
  Descriptor descriptor{-1, true, true};
  descriptor.fd = retryOnEintr([&] { return osCalls().open(name, O_RDWR | kFlags, 0); });
  if (descriptor.fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS ||
                            errno == ETXTBSY || errno == EISDIR || errno == ENXIO)) {
    descriptor = {retryOnEintr([&] { return osCalls().open(name, O_RDONLY | kFlags, 0); }), true,
                  false};
  }
  if (descriptor.fd < 0) {
    // Nothing there, or a symbolic link: nothing a handle could hold through this name.
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) {
      found_ = errno == ELOOP;
      return 0;
    }
    return osFailure(errno, OsErrorUse::file, name);
  }
  found_ = true;
  fd_ = descriptor.fd;
  struct stat status;
  if (retryOnEintr([&] { return osCalls().fstat(fd_, &status); }) != 0) return osFailure(errno);
  nullDevice_ = isNullDevice(status);
  if (nullDevice_) return 0;
  if (const int32_t error = fileKindError(status)) return error;
  if (takeGuard(descriptor) != 0) return osFailure(errno, OsErrorUse::lock);
  return refuseOtherOpens(fd_);
}

}  // namespace host
