// Finding the driver library to load, and the installed documentation.
#include "tools/qorrun/driver_location.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

namespace qorrun {

namespace {

// The folder of the running executable, from /proc/self/exe ("." when it cannot be read).
std::string executableFolder() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  const std::string full(path, static_cast<size_t>(length));
  const size_t slash = full.rfind('/');
  return slash == std::string::npos ? "." : full.substr(0, slash == 0 ? 1 : slash);
}

// A path given without a folder names the file of the current folder: the loader would
// otherwise look for the name in the library folders and could load another file.
std::string givenPath(const std::string& path) {
  return path.find('/') == std::string::npos ? "./" + path : path;
}

}  // namespace

std::string driverPath(const std::string& option) {
  if (!option.empty()) return givenPath(option);
  const char* environment = getenv(kDriverEnvironment);
  if (environment != nullptr && *environment != '\0') return givenPath(environment);
  const std::string folder = executableFolder();
  const std::string beside = folder + "/" + kDriverFileName;
  if (access(beside.c_str(), F_OK) == 0) return beside;
  // Installed: the messages then name the path an installed driver should have.
  return folder + "/" + QORRUN_DRIVER_FOLDER + "/" + kDriverFileName;
}

const char* runnerVersion() {
  return QORRUN_VERSION;
}

std::string documentationPlace() {
  const std::string folder = executableFolder() + "/" + QORRUN_DOC_FOLDER;
  for (const char* readme : {"README.md", "README.md.gz"}) {
    if (access((folder + "/" + readme).c_str(), F_OK) != 0) continue;
    char normal[PATH_MAX];
    const bool resolved = realpath(folder.c_str(), normal) != nullptr;
    return std::string("the manual page qorrun(1) and ") + readme + " in " +
           (resolved ? normal : folder.c_str());
  }
  return std::string("docs/man/qorrun.1 and README.md of the sources (installed, in ") +
         QORRUN_DOC_INSTALLED + ")";
}

}  // namespace qorrun
