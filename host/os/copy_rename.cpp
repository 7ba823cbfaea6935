// Copying and renaming whole files by name for the host.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "host/os/file_kind.h"
#include "host/os/os_calls.h"
#include "host/os/os_errors.h"
#include "host/os/os_file.h"
#include "host/os/share_modes.h"

namespace host {
namespace {

constexpr size_t kCopyChunk = 32 * 1024;
constexpr int kTemporaryAttempts = 100;
constexpr size_t kPathSize = 4096 + 64;

int openCall(const char* name, int flags, mode_t mode = 0) {
  return retryOnEintr([&] { return osCalls().open(name, flags | kOpenNameFlags, mode); });
}

// Keeps errno across cleanup calls made on a failure path.
void closeQuietly(int fd) {
  const int savedErrno = errno;
  osCalls().close(fd);
  errno = savedErrno;
}

void unlinkQuietly(const char* name) {
  const int savedErrno = errno;
  osCalls().unlink(name);
  errno = savedErrno;
}

// Writes the name of temporary file `number` of this process beside target into name.
bool temporaryName(const char* target, unsigned number, char (&name)[kPathSize]) {
  const char* slash = std::strrchr(target, '/');
  const int folderLength = slash ? static_cast<int>(slash - target + 1) : 0;
  const int written = std::snprintf(name, sizeof name, "%.*s.copy-%ld-%u.tmp", folderLength, target,
                                    static_cast<long>(getpid()), number);
  if (written >= 0 && static_cast<size_t>(written) < sizeof name) return true;
  errno = ENAMETOOLONG;
  return false;
}

unsigned nextTemporaryNumber() {
  static std::atomic<unsigned> sequence{0};
  return sequence.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The copy being made, in the target's folder: an unnamed file where the system makes them
// (O_TMPFILE, named through /proc/self/fd once whole), which a copy killed on the way leaves
// nowhere; else a named one, ".copy-PID-N.tmp", which such a copy leaves behind (nothing
// reuses it, and anyone may delete it).
struct Staged {
  int fd = -1;
  bool unnamed = false;
  char name[kPathSize] = {};  // the named one's
};

bool stageBeside(const char* target, mode_t mode, Staged& staged) {
  char folder[kPathSize];
  const char* slash = std::strrchr(target, '/');
  const int folderLength = slash ? static_cast<int>(slash - target) : 0;
  if (std::snprintf(folder, sizeof folder, "%.*s", folderLength, target) >= 0 &&
      folderLength < static_cast<int>(sizeof folder)) {
    if (!slash) std::strcpy(folder, ".");
    if (slash && folderLength == 0) std::strcpy(folder, "/");
    struct stat fds;
    if (retryOnEintr([&] { return osCalls().stat("/proc/self/fd", &fds); }) == 0) {
      const int fd = openCall(folder, O_TMPFILE | O_WRONLY, mode);
      if (fd >= 0) {
        staged.fd = fd;
        staged.unnamed = true;
        return true;
      }
    }
  }
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    if (!temporaryName(target, nextTemporaryNumber(), staged.name)) return false;
    staged.fd = openCall(staged.name, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (staged.fd >= 0 || errno != EEXIST) return staged.fd >= 0;
  }
  return false;
}

// Gives the unnamed file of fd the name to, unless something is there (-1, EEXIST).
int nameUnnamed(int fd, const char* to) {
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  return retryOnEintr(
      [&] { return osCalls().linkat(AT_FDCWD, self, AT_FDCWD, to, AT_SYMLINK_FOLLOW); });
}

// Gives the unnamed file a free temporary name beside to; -1 with errno when none can be had.
int nameUnnamedBeside(int fd, const char* to, char (&name)[kPathSize]) {
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    if (!temporaryName(to, nextTemporaryNumber(), name)) return -1;
    if (nameUnnamed(fd, name) == 0) return 0;
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// Gives the file named from the name to, unless something is at to: then -1 with EEXIST, and
// whatever is there stays. A look at to followed by rename(2) would replace a file that
// appeared between the two (another program's, with its lines), so the look and the move are
// one step: rename with RENAME_NOREPLACE, or where the file system lacks it a hard link (which
// also refuses an existing name) and then the removal of the old name. Only a file system
// with neither falls back to the look and the rename. Answers 0 or -1 with errno set.
int moveWithoutReplacing(const char* from, const char* to) {
  if (retryOnEintr([&] { return osCalls().renameNoReplace(from, to); }) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (retryOnEintr([&] { return osCalls().linkat(AT_FDCWD, from, AT_FDCWD, to, 0); }) == 0) {
    if (retryOnEintr([&] { return osCalls().unlink(from); }) == 0) return 0;
    unlinkQuietly(to);  // one name for the file, as before
    return -1;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return -1;
  struct stat target;
  if (retryOnEintr([&] { return osCalls().stat(to, &target); }) == 0) {
    errno = EEXIST;
    return -1;
  }
  if (errno != ENOENT) return -1;
  return retryOnEintr([&] { return osCalls().rename(from, to); });
}

int copyBytes(int from, int to) {
  char chunk[kCopyChunk];
  off_t offset = 0;
  for (;;) {
    const ssize_t got =
        retryOnEintr([&] { return osCalls().pread(from, chunk, sizeof chunk, offset); });
    if (got < 0) return -1;
    if (got == 0) return 0;
    for (ssize_t put = 0; put < got;) {
      const ssize_t wrote =
          retryOnEintr([&] { return osCalls().pwrite(to, chunk + put, got - put, offset + put); });
      if (wrote < 0) return -1;
      if (wrote == 0) {
        errno = ENOSPC;
        return -1;
      }
      put += wrote;
    }
    offset += got;
  }
}

// Copies the bytes of source (open for reading) onto to, replacing it. The bytes go to a file
// of their own in the target's folder (see Staged), which is written to disk and then put in
// the target's place: a copy that fails on the way leaves the old target (or none) and never
// half a file. A target that a handle of the host has open is not replaced (5): its holder's
// later lines would go to the deleted old file. A target that was not there when the hold
// looked is not replaced either when it appears before the copy takes the name (5): it is
// another program's new file. A move between file systems (mayReplace false) replaces no
// target at all: one that appeared while the bytes were copied is kept too (5).
int32_t copyOnto(int source, mode_t mode, const char* to, bool mayReplace) {
  struct stat named;
  if (retryOnEintr([&] { return osCalls().stat(to, &named); }) == 0 && isNullDevice(named)) {
    return 0;  // a copy onto the null device is a copy thrown away
  }
  Staged staged;
  if (!stageBeside(to, mode & 0777, staged)) return osFailure(errno, OsErrorUse::file, to);
  int32_t error = 0;
  if (copyBytes(source, staged.fd) != 0 ||
      retryOnEintr([&] { return osCalls().fsync(staged.fd); }) != 0) {
    error = osFailure(errno);
  }
  // close() can report a write-back failure of its own; then the copy is not trusted either.
  // The unnamed file stays open until it has its name.
  if (!staged.unnamed && osCalls().close(staged.fd) != 0 && errno != EINTR && error == 0) {
    error = osFailure(errno);
  }
  NameHold hold;
  if (error == 0) error = hold.take(to);
  if (error == 0 && hold.found() && !mayReplace) error = osFailure(EEXIST);
  if (error == 0 && !hold.nullDevice()) {
    int moved;
    if (staged.unnamed && !hold.found()) {
      moved = nameUnnamed(staged.fd, to);
    } else {
      // Replacing takes a name to rename from: the unnamed file gets one only now.
      moved = staged.unnamed ? nameUnnamedBeside(staged.fd, to, staged.name) : 0;
      if (moved == 0) {
        moved = hold.found() ? retryOnEintr([&] { return osCalls().rename(staged.name, to); })
                             : moveWithoutReplacing(staged.name, to);
      }
    }
    if (moved != 0) error = osFailure(errno, OsErrorUse::file, to);
  }
  if (staged.unnamed) closeQuietly(staged.fd);
  if ((error != 0 || hold.nullDevice()) && staged.name[0] != '\0') unlinkQuietly(staged.name);
  return error;
}

// Copies from onto to. The source is opened as a reader that denies nothing, so an open
// elsewhere that denies reading refuses the copy. A copy onto itself changes nothing; it too
// is refused while the file is open.
int32_t copyFile(const char* from, const char* to, bool mayReplace) {
  const int source = openCall(from, O_RDONLY);
  if (source < 0) return osFailure(errno, OsErrorUse::file, from);
  struct stat status;
  if (retryOnEintr([&] { return osCalls().fstat(source, &status); }) != 0) {
    const int32_t error = osFailure(errno);
    closeQuietly(source);
    return error;
  }
  if (const int32_t error = fileKindError(status)) {
    closeQuietly(source);
    return error;
  }
  struct stat target;
  if (retryOnEintr([&] { return osCalls().stat(to, &target); }) == 0 &&
      target.st_dev == status.st_dev && target.st_ino == status.st_ino) {
    NameHold hold;
    const int32_t error = hold.take(to);
    closeQuietly(source);
    return error;
  }
  if (const int32_t error = registerSharing({source, true, false}, {true, false, false, false})) {
    closeQuietly(source);
    return error;
  }
  const int32_t error = copyOnto(source, status.st_mode, to, mayReplace);
  closeQuietly(source);
  return error;
}

// Renames from to to. A file that a handle of the host has open is not renamed (5): the
// handle would go on under a name no program uses any more. An existing target is refused
// (5) rather than silently replaced, as renaming on the systems these programs come from
// does; renaming a file to itself does nothing. Across file systems the file is copied and
// the original deleted.
int32_t renameFile(const char* from, const char* to) {
  struct stat source;
  if (retryOnEintr([&] { return osCalls().stat(from, &source); }) != 0) {
    return osFailure(errno, OsErrorUse::file, from);
  }
  struct stat target;
  if (retryOnEintr([&] { return osCalls().stat(to, &target); }) == 0) {
    if (target.st_dev == source.st_dev && target.st_ino == source.st_ino) return 0;
    return osFailure(EEXIST);
  }
  NameHold hold;
  if (const int32_t error = hold.take(from)) return error;
  if (hold.nullDevice()) return osFailure(EACCES);  // every program's: never moved
  // The look above is only the quick answer: a target that appears after it is kept too.
  if (moveWithoutReplacing(from, to) == 0) return 0;
  if (errno != EXDEV) return osFailure(errno, OsErrorUse::file, to);

  // The copy reads through the hold: a reader of its own would wait for the hold's guard.
  const int32_t error =
      hold.fd() >= 0 ? copyOnto(hold.fd(), source.st_mode, to, false) : copyFile(from, to, false);
  if (error) return error;
  if (retryOnEintr([&] { return osCalls().unlink(from); }) != 0) {
    // Keep one file, not two: take the copy back and report why the move failed.
    const int32_t failure = osFailure(errno, OsErrorUse::file, from);
    unlinkQuietly(to);
    return failure;
  }
  return 0;
}

}  // namespace
}  // namespace host

extern "C" {

int32_t _drv_CopyOrRenameFile(const char* from, const char* to, int32_t mode) {
  if (!from || !to || (mode != 0 && mode != 1)) return host::osFailure(EINVAL);
  return mode == 0 ? host::copyFile(from, to, true) : host::renameFile(from, to);
}

}  // extern "C"
