// The one table through which the host runtime makes every operating-system call (files,
// locks, memory). Tests swap an entry for a wrapper that fails the Nth call (see
// host/os/fault_injection.h); nothing else in the code knows about tests. The wrappers that use
// the table are robust once, here and in host/os/os_file.cpp: they retry on EINTR, open with
// O_CLOEXEC and map errno to host error numbers in one function (host/os/os_errors.h).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

#include "base/export.h"

namespace host {

struct OsCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*pread)(int fd, void* buffer, size_t count, off_t offset);
  ssize_t (*pwrite)(int fd, const void* buffer, size_t count, off_t offset);
  int (*fstat)(int fd, struct stat* status);
  // Asked for the length of an open file (SEEK_END): cheaper than fstat, which fills a whole
  // status record; the handles read and write at their own positions, never at the
  // descriptor's, so moving it changes nothing.
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*stat)(const char* path, struct stat* status);
  int (*fsync)(int fd);
  int (*ftruncate)(int fd, off_t length);
  int (*fcntlLock)(int fd, int command, struct flock* lock);
  int (*unlink)(const char* path);
  int (*rename)(const char* from, const char* to);
  // rename(2) that refuses (EEXIST) to replace an existing `to`: renameat2 with
  // RENAME_NOREPLACE. A file system that cannot do it answers EINVAL (ENOSYS on old kernels).
  int (*renameNoReplace)(const char* from, const char* to);
  int (*linkat)(int fromFolder, const char* from, int toFolder, const char* to, int flags);
  void* (*malloc)(size_t size);
  void* (*calloc)(size_t count, size_t size);
  void* (*realloc)(void* block, size_t size);
  void (*free)(void* block);
};

// The live table (process-wide). Replace entries only while no operation runs.
QOR_HOST_API OsCalls& osCalls();
// The real system calls, to restore entries or to call through from a wrapper.
QOR_HOST_API const OsCalls& realOsCalls();

}  // namespace host
