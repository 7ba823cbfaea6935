// How the host's file primitives turn operating-system failures into host error numbers, and
// the per-thread record of the last raw errno (for messages). The mapping lives in exactly one
// function, hostErrorFromErrno; every primitive reports its failures through osFailure.
#pragma once

#include <cerrno>
#include <cstdint>

#include "base/export.h"

namespace host {

// Host error numbers the primitives answer.
constexpr int32_t kOsNotAFile = 1;
constexpr int32_t kOsFileNotFound = 2;
constexpr int32_t kOsPathNotFound = 3;
constexpr int32_t kOsTooManyOpen = 4;
constexpr int32_t kOsAccessDenied = 5;
constexpr int32_t kOsBadHandle = 6;
constexpr int32_t kOsNoMemory = 8;
constexpr int32_t kOsNotSameDevice = 17;
constexpr int32_t kOsGeneralFailure = 31;
constexpr int32_t kOsLockViolation = 32;
constexpr int32_t kOsDiskFull = 39;
constexpr int32_t kOsBadName = 45;
constexpr int32_t kOsInvalidParameter = 87;
constexpr int32_t kOsNameTooLong = 206;
constexpr int32_t kOsOperationAborted = 995;

// What the failed call was doing: byte-range and sharing locks report contention as EAGAIN or
// EACCES, which there means "held elsewhere" (32) rather than "access denied" (5).
enum class OsErrorUse { file, lock };

// The one errno -> host error mapping:
//   0 -> 0; ENXIO, ENODEV -> 1 (not a regular file: a pipe without its other end, a socket,
//   a device; also what the host answers for such a name once it is open); ENOENT -> 2 (file not
//   found), or 3 when `path` is given and the folder that should hold it does not exist; ENOTDIR,
//   ELOOP -> 3 (path not found); EMFILE, ENFILE -> 4; EACCES, EPERM, EROFS, EISDIR, ETXTBSY,
//   EEXIST, EIO -> 5 (access denied; for the engine, an input/output failure); EBADF -> 6; ENOMEM
//   -> 8; EXDEV -> 17; ENOSPC, EDQUOT, EFBIG -> 39 (disk full); EINVAL -> 87; ENAMETOOLONG -> 206;
//   with OsErrorUse::lock, EAGAIN and EACCES
//   -> 32; anything else -> 31 (general failure).
// Looking for the folder costs one stat() through the call table. Thread-safe.
QOR_HOST_API int32_t hostErrorFromErrno(int errnoValue, OsErrorUse use = OsErrorUse::file,
                                        const char* path = nullptr);

// Records errnoValue as the calling thread's last raw errno, then maps it as above. Every
// primitive reports a failure through here, so lastOsErrno() always explains the last answer.
QOR_HOST_API int32_t osFailure(int errnoValue, OsErrorUse use = OsErrorUse::file,
                               const char* path = nullptr);

// The raw errno of the calling thread's last failed primitive (0 before any failure). Failures
// the host decides itself (a directory opened as a file, a sharing conflict) record the errno
// that describes them best (EISDIR, EACCES).
QOR_HOST_API int lastOsErrno();
// Forgets it (lastOsErrno answers 0 until the next failure).
QOR_HOST_API void clearLastOsErrno();

// Runs call() again for as long as it fails with EINTR; answers its last result. Not for
// close(): Linux releases the descriptor even when close reports EINTR.
template <typename Call>
auto retryOnEintr(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

}  // namespace host
