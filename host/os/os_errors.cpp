// The single errno -> host error mapping of the file primitives, and the per-thread last errno.
#include "host/os/os_errors.h"

#include <sys/stat.h>

#include <cstring>

#include "host/os/os_calls.h"

namespace host {
namespace {

thread_local int lastErrno = 0;

// Whether the folder that would hold `path` exists. The kernel answers ENOENT both for a
// missing file and for a missing folder on the way; the host's callers tell them apart.
bool folderOfPathExists(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (!slash) return true;  // the current folder
  char folder[4096];
  size_t length = static_cast<size_t>(slash - path);
  if (length == 0) return true;  // the root
  if (length >= sizeof folder) return false;
  std::memcpy(folder, path, length);
  folder[length] = '\0';
  struct stat status;
  if (retryOnEintr([&] { return osCalls().stat(folder, &status); }) != 0) return false;
  return S_ISDIR(status.st_mode);
}

}  // namespace

int32_t hostErrorFromErrno(int errnoValue, OsErrorUse use, const char* path) {
  if (use == OsErrorUse::lock && (errnoValue == EAGAIN || errnoValue == EACCES)) {
    return kOsLockViolation;
  }
  switch (errnoValue) {
    case 0:
      return 0;
    case ENXIO:
    case ENODEV:
      return kOsNotAFile;
    case ENOENT:
      return path && !folderOfPathExists(path) ? kOsPathNotFound : kOsFileNotFound;
    case ENOTDIR:
    case ELOOP:
      return kOsPathNotFound;
    case EMFILE:
    case ENFILE:
      return kOsTooManyOpen;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EEXIST:
    case EIO:
      return kOsAccessDenied;
    case EBADF:
      return kOsBadHandle;
    case ENOMEM:
      return kOsNoMemory;
    case EXDEV:
      return kOsNotSameDevice;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kOsDiskFull;
    case EINVAL:
      return kOsInvalidParameter;
    case ENAMETOOLONG:
      return kOsNameTooLong;
    default:
      return kOsGeneralFailure;
  }
}

int32_t osFailure(int errnoValue, OsErrorUse use, const char* path) {
  lastErrno = errnoValue;
  return hostErrorFromErrno(errnoValue, use, path);
}

int lastOsErrno() {
  return lastErrno;
}

void clearLastOsErrno() {
  lastErrno = 0;
}

}  // namespace host
