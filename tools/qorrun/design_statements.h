// The driver string builder of qorrun, reached through the driver's design-time interface
// (its registration record's factory), never through the driver's code.
#pragma once

#include <cstdint>
#include <string>

#include "base/records.h"

namespace qorrun {

struct BuilderOutcome {
  bool confirmed = false;    // OK was pressed
  std::string driverString;  // the new driver string after OK, else the one given
};

// Runs the builder window on the driver string through the host's terminal front end
// (reading the user's answers from standard input). Answers false with a reason in *error
// when the driver offers no builder.
bool runDriverStringBuilder(const DrvReg* driver, const std::string& driverString,
                            BuilderOutcome* outcome, std::string* error);

}  // namespace qorrun
