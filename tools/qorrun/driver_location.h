// Where qorrun finds the driver library: --driver PATH, else the environment variable
// QORASC_DRIVER, else libqorasc.so in the folder of the running executable.
#pragma once

#include <string>

namespace qorrun {

constexpr const char* kDriverEnvironment = "QORASC_DRIVER";
constexpr const char* kDriverFileName = "libqorasc.so";
constexpr const char* kRegistrationSymbol = "Asc$DrvReg";

// The path to load; `option` is the --driver value ("" when not given).
std::string driverPath(const std::string& option);

}  // namespace qorrun
