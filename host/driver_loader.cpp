// Loading driver libraries and the host's registry of drivers by name.
//
// The host learns everything about a driver from its registration record and calls it only
// through the record's entry address, so a library is loaded privately (RTLD_LOCAL) and its
// other symbols never mix with the host's or another driver's. Libraries stay loaded: control
// blocks and trace objects made by a driver may outlive any moment at which unloading could
// be proven safe.
#include "host/driver_loader.h"

#include <dlfcn.h>
#include <strings.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "host/host_file.h"

namespace {

struct Registry {
  std::mutex lock;
  std::vector<const DrvReg*> drivers;
};

Registry& registry() {
  static Registry table;
  return table;
}

// Driver names are matched without regard to case, as programs spell them either way.
bool sameName(const DrvReg* registration, const char* name) {
  return strncasecmp(registration->driverName, name, sizeof registration->driverName) == 0 &&
         std::strlen(name) < sizeof registration->driverName;
}

std::string dlerrorText() {
  const char* text = dlerror();
  return text ? text : "unknown reason";
}

}  // namespace

namespace host {

const char* registrationProblem(const DrvReg* registration) {
  if (!registration) return "no registration record";
  if (!std::memchr(registration->driverName, '\0', sizeof registration->driverName)) {
    return "the driver name is not NUL-terminated within its 21 bytes";
  }
  if (!registration->entryAddress) return "the registration record has no entry address";
  return nullptr;
}

const DrvReg* loadDriver(const std::string& libraryPath, const std::string& recordSymbol,
                         std::string* error) {
  std::string ignored;
  std::string& reason = error ? *error : ignored;
  dlerror();  // forget an older failure, so the texts below are about this one
  void* library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    reason = "cannot load driver library " + libraryPath + ": " + dlerrorText();
    return nullptr;
  }
  const auto* registration = static_cast<const DrvReg*>(dlsym(library, recordSymbol.c_str()));
  if (!registration) {
    reason = "driver library " + libraryPath + " has no registration record " + recordSymbol +
             ": " + dlerrorText();
    dlclose(library);
    return nullptr;
  }
  if (const char* problem = registrationProblem(registration)) {
    reason =
        "registration record " + recordSymbol + " in " + libraryPath + " is not usable: " + problem;
    dlclose(library);
    return nullptr;
  }
  registerDriver(registration);
  return registration;
}

void registerDriver(const DrvReg* registration) {
  if (registrationProblem(registration)) return;
  Registry& table = registry();
  std::lock_guard<std::mutex> guard(table.lock);
  for (const DrvReg*& known : table.drivers) {
    if (sameName(known, registration->driverName)) {
      known = registration;  // the latest registration under a name wins
      return;
    }
  }
  table.drivers.push_back(registration);
}

const DrvReg* findDriver(const char* driverName) {
  if (!driverName) return nullptr;
  Registry& table = registry();
  std::lock_guard<std::mutex> guard(table.lock);
  for (const DrvReg* known : table.drivers) {
    if (sameName(known, driverName)) return known;
  }
  return nullptr;
}

}  // namespace host
