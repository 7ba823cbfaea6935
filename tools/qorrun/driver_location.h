// Where qorrun finds the driver library: --driver PATH, else the environment variable
// QORASC_DRIVER, else libqorasc.so in the folder of the running executable (a build tree),
// else libqorasc.so in the drivers folder of the prefix qorrun is installed in.
#pragma once

#include <string>

namespace qorrun {

constexpr const char* kDriverEnvironment = "QORASC_DRIVER";
constexpr const char* kDriverFileName = "libqorasc.so";
constexpr const char* kRegistrationSymbol = "Asc$DrvReg";

// The path to load; `option` is the --driver value ("" when not given).
std::string driverPath(const std::string& option);

// The runner's version ("1.0.0").
const char* runnerVersion();

}  // namespace qorrun
