// Where qorrun finds the driver library: --driver PATH, else the environment variable
// QORASC_DRIVER, else libqorasc.so in the folder of the running executable (a build tree),
// else libqorasc.so in the drivers folder of the prefix qorrun is installed in. Its installed
// documentation is found the same way, from the executable's folder.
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

// Where the documentation is, for --help's last line: the manual page and "README.md in
// FOLDER" (or README.md.gz, as a package may compress it) for an installed qorrun, else the
// sources' files and where an install puts them.
std::string documentationPlace();

}  // namespace qorrun
