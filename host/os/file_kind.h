// Which names the host serves as files: regular files, and the null device (a program may read
// nothing from it or throw its lines away). Pipes, sockets, terminals and other devices are
// refused: an open of a pipe waits for the other end, and none of them has the length and the
// positions that a text file needs. Internal to the host's file primitives. Thread-safe.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>

namespace host {

// The flags every open of a name by the host adds: a pipe or a device must not make the open
// wait (it is refused once it is open, see fileKindError). On a regular file O_NONBLOCK
// changes nothing the host uses.
inline constexpr int kOpenNameFlags = O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// 0 for a regular file or the null device; otherwise the host error for what status
// describes, recorded as osFailure records it: 5 for a folder (EISDIR, as before), 1 (not a
// regular file, ENXIO) for everything else.
int32_t fileKindError(const struct stat& status);

// Whether status describes the null device.
bool isNullDevice(const struct stat& status);

}  // namespace host
