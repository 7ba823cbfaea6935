// What the driver will ignore, or read otherwise than written, in a driver string or a switch
// command, as lines for the person running the script. The driver itself says nothing.
#pragma once

#include <string>
#include <vector>

namespace qorrun {

// One line per switch: "/TABS=4 names no switch: the driver ignores it".
std::vector<std::string> driverStringWarnings(const std::string& driverString);
// The same for a `send` command; the driver's own commands (IMPORTFILE and the others) and a
// switch name alone (which asks for the value) give none.
std::vector<std::string> switchCommandWarnings(const std::string& command);

}  // namespace qorrun
