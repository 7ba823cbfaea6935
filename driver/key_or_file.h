// The host's RESET and POSITION statements for a file's current order: by its key object when
// there is one, else by the file itself. For the driver's own re-synchronisation and snapshot
// restore, which run them as nested calls.
#pragma once

#include "base/records.h"

// RESET to the position text on top of the host's string stack (which it takes).
void resetByKeyOrFile(HostFile* file, KeyObject* key);
// POSITION: leaves the current record's position text on the host's string stack.
void positionByKeyOrFile(HostFile* file, KeyObject* key);
