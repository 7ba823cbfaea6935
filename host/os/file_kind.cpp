// The kinds of file the host's primitives open by name.
#include "host/os/file_kind.h"

#include <cerrno>

#include "host/os/os_calls.h"
#include "host/os/os_errors.h"

namespace host {

bool isNullDevice(const struct stat& status) {
  if (!S_ISCHR(status.st_mode)) return false;
  struct stat null;
  return retryOnEintr([&] { return osCalls().stat("/dev/null", &null); }) == 0 &&
         S_ISCHR(null.st_mode) && null.st_rdev == status.st_rdev;
}

int32_t fileKindError(const struct stat& status) {
  if (S_ISREG(status.st_mode) || isNullDevice(status)) return 0;
  return osFailure(S_ISDIR(status.st_mode) ? EISDIR : ENXIO);
}

}  // namespace host
