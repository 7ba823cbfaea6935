// The operating-system call table, filled with the real calls.
#include "host/os/os_calls.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>

namespace host {
namespace {

// open is variadic, so its address does not fit the table's three-argument pointer; this gives it
// a fixed signature.
int openCall(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}
int fcntlLockCall(int fd, int command, struct flock* lock) {
  return ::fcntl(fd, command, lock);
}
// AT_FDCWD resolves relative names against the current folder, as rename does.
int renameNoReplaceCall(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

// Filled by position, so the order must match OsCalls: close and fsync share a signature, and
// swapping them would still compile.
const OsCalls kRealCalls = {
    openCall,
    ::close,
    ::pread,
    ::pwrite,
    ::fstat,
    ::lseek,
    ::stat,
    ::fsync,
    ::ftruncate,
    fcntlLockCall,
    ::unlink,
    ::rename,
    renameNoReplaceCall,
    ::linkat,
    std::malloc,
    std::calloc,
    std::realloc,
    std::free,
};

// A copy, so replacing entries here leaves kRealCalls intact.
OsCalls liveCalls = kRealCalls;

}  // namespace

OsCalls& osCalls() {
  return liveCalls;
}
const OsCalls& realOsCalls() {
  return kRealCalls;
}

}  // namespace host
