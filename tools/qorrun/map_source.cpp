// The --map source: the kind of the name, and the copy of a pipe into a temporary file. The
// copy stops at the longest file the driver serves, and on a stop signal.
#include "tools/qorrun/map_source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "tools/qorrun/host_texts.h"
#include "tools/qorrun/stop_request.h"

namespace qorrun {

namespace {

constexpr uint64_t kLongestFile = 2147483647;

// Whether `status` is /dev/null, which maps as an empty file.
bool isNullDevice(const struct stat& status) {
  struct stat null {};
  return S_ISCHR(status.st_mode) && stat("/dev/null", &null) == 0 && status.st_rdev == null.st_rdev;
}

struct Closer {
  int fd;
  ~Closer() {
    if (fd >= 0) close(fd);
  }
};

// Copies everything from `from` into a new temporary file, waiting for data and for a stop
// signal alike.
SourceOutcome copyPipe(int from, const std::string& shown, MapSource* source, std::string* reason,
                       std::ostream& note) {
  const char* folder = std::getenv("TMPDIR");
  std::string pattern = std::string(folder && *folder ? folder : "/tmp") + "/qorrun-map-XXXXXX";
  const int to = mkstemp(pattern.data());
  if (to < 0) {
    *reason = "cannot make a temporary file for it: " + std::string(std::strerror(errno));
    return SourceOutcome::refused;
  }
  source->temporary = pattern;
  source->path = pattern;
  const Closer closeTo{to};
  note << "qorrun: reading " << shown << " into " << pattern
       << " first (removed when the map ends)\n";
  note.flush();
  char buffer[64 * 1024];
  uint64_t copied = 0;
  for (;;) {
    pollfd waits[2] = {{from, POLLIN, 0}, {stopDescriptor(), POLLIN, 0}};
    const int ready = poll(waits, stopDescriptor() >= 0 ? 2 : 1, -1);
    if (stopSignal() != 0) return SourceOutcome::stopped;
    if (ready < 0) {
      if (errno == EINTR) continue;
      *reason = std::strerror(errno);
      return SourceOutcome::refused;
    }
    if ((waits[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    const ssize_t got = read(from, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      *reason = "cannot read it: " + std::string(std::strerror(errno));
      return SourceOutcome::refused;
    }
    copied += static_cast<uint64_t>(got);
    if (copied > kLongestFile) {
      *reason = "is longer than 2147483647 bytes, the longest file the driver reads";
      return SourceOutcome::refused;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = write(to, buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        *reason = "cannot write its copy " + pattern + ": " + std::strerror(errno);
        return SourceOutcome::refused;
      }
      done += put;
    }
  }
  return SourceOutcome::ready;
}

}  // namespace

MapSource::~MapSource() {
  if (!temporary.empty()) unlink(temporary.c_str());
}

SourceOutcome prepareMapSource(const std::string& name, MapSource* source, std::string* reason,
                               std::ostream& note) {
  source->path = name;
  const bool standardInput = name == "-" || name == "/dev/stdin";
  struct stat status {};
  if (standardInput ? fstat(STDIN_FILENO, &status) != 0 : stat(name.c_str(), &status) != 0) {
    // No such name, or one the host explains better: its open says why.
    if (!standardInput) return SourceOutcome::ready;
    *reason = "standard input is closed";
    return SourceOutcome::refused;
  }
  const std::string shown = standardInput ? "standard input" : name;
  if (S_ISREG(status.st_mode)) {
    if (standardInput) source->path = "/dev/stdin";
    return SourceOutcome::ready;
  }
  if (isNullDevice(status)) {
    source->path = "/dev/null";  // the one device the host opens as an empty file
    return SourceOutcome::ready;
  }
  if (S_ISFIFO(status.st_mode) || (standardInput && S_ISSOCK(status.st_mode))) {
    if (standardInput) return copyPipe(STDIN_FILENO, shown, source, reason, note);
    // Opened without waiting for a writer; the copy then waits for data, or a stop.
    const Closer pipe{open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (pipe.fd < 0) {
      *reason = std::strerror(errno);
      return SourceOutcome::refused;
    }
    return copyPipe(pipe.fd, shown, source, reason, note);
  }
  // A named device is not opened to look closer: opening some has effects of its own.
  *reason = (standardInput ? "standard input " : "") +
            notAFileReason(status.st_mode, standardInput ? STDIN_FILENO : -1);
  return SourceOutcome::refused;
}

}  // namespace qorrun
