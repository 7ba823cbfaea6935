// RESET and POSITION by key or by file.
#include "driver/key_or_file.h"

#include "host/file_statements.h"

void resetByKeyOrFile(HostFile* file, KeyObject* key) {
  if (key != nullptr) {
    Qor$FILE_RESETk(key);
  } else {
    Qor$FILE_RESETf(file);
  }
}

void positionByKeyOrFile(HostFile* file, KeyObject* key) {
  if (key != nullptr) {
    Qor$FILE_POSITIONk(key);
  } else {
    Qor$FILE_POSITIONf(file);
  }
}
