// The check a driver's registration record must pass before the host uses it.
#pragma once

#include "base/export.h"
#include "base/records.h"

namespace host {
// Null when the record is usable (its name is NUL-terminated within its 21 bytes and it has an
// entry address), else a static text saying what is wrong.
QOR_HOST_API const char* registrationProblem(const DrvReg* registration);
}  // namespace host
