// Host string descriptors and the host's string stack, as the runner reads them.
#include "tools/qorrun/host_texts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/errors.h"
#include "host/string_stack.h"

namespace qorrun {

// Turns what the host leaves after a call (string descriptors, stack entries, error state) into
// std::string copies. hostRefusal() builds the whole message and turns to refusalReason() only
// when the host has no file error text of its own. refusalReason() works from the recorded errno
// and uses notAFileReason() to name a folder.
std::string hostStringBytes(const HostString& s) {
  if (s.text == nullptr) return {};
  if (s.length == -1) return std::string(s.text);
  // The first byte holds the length: 3 followed by `abc` gives `abc`. The unsigned cast keeps
  // lengths of 128 to 255 from turning negative.
  if (s.length == -2) return std::string(s.text + 1, static_cast<unsigned char>(s.text[0]));
  if (s.length < 0) return {};
  return std::string(s.text, static_cast<size_t>(s.length));
}

std::string popHostText() {
  HostString entry{nullptr, 0};
  Qor$PopTemp(&entry);
  std::string text = hostStringBytes(entry);
  // Freed only after the bytes are copied out above.
  if (entry.text != nullptr) Qor$freestr(entry.text);
  return text;
}

std::string notAFileReason(mode_t mode, int descriptor) {
  if (S_ISDIR(mode)) return "is a folder, not a file";
  if (S_ISFIFO(mode)) return "is a named pipe, not a regular file";
  if (S_ISSOCK(mode)) return "is a socket, not a regular file";
  if (S_ISCHR(mode) && descriptor >= 0 && isatty(descriptor)) {
    return "is a terminal, not a regular file";
  }
  if (S_ISBLK(mode)) return "is a block device, not a regular file";
  // Also the answer for any mode not tested above, so callers rule out regular files first.
  return "is a character device, not a regular file";
}

std::string refusalReason(int32_t error, const std::string& path, int openAccess) {
  const int os = error != 0 ? Qor$OSERRNO() : 0;
  // A missing file or folder is all that 2 and 3 say already; 1 names what the name is.
  if (os == 0 || os == ENOENT || error == 1) return "";
  if (os == EISDIR) {
    struct stat status {};
    // If the path can no longer be examined or is now a regular file, the system's text for EISDIR
    // is used.
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
      return notAFileReason(status.st_mode, -1);
    }
  }
  if (os == EACCES && openAccess >= 0) {
    const int wanted = openAccess == 0 ? R_OK : openAccess == 1 ? W_OK : R_OK | W_OK;
    if (::access(path.c_str(), wanted) == 0) return "another open's sharing forbids it";
  }
  return std::strerror(os);
}

std::string hostRefusal(int32_t code, const std::string& path, int openAccess) {
  std::string text = std::to_string(code) + " " + Qor$ErrorText(code);
  const std::string fileError = Qor$FILEERROR();
  if (!fileError.empty()) return text + " (" + fileError + ")";
  const std::string reason = refusalReason(code, path, openAccess);
  if (!reason.empty()) text += " (" + reason + ")";
  return text;
}

}  // namespace qorrun
