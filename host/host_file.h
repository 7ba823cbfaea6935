// File declarations of the host: what a program declares for a file (name, driver string,
// owner, record buffer and layout, attribute bits) turned into the HostFile the driver sees,
// and the driver that serves it. Used by the script runner and by tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/export.h"
#include "base/records.h"
#include "host/dictionary/class_desc.h"

namespace host {

struct FileDeclaration {
  std::string name;
  std::string driverString;
  std::string owner;
  uint32_t recordLength = 80;
  // null: one string field of recordLength bytes
  std::shared_ptr<const RecordLayout> layout;
  uint8_t attributeBits = 0;  // 0x04 create allowed, 0x10 no lock, 0x20 OEM text
  uint8_t optionBits = 0;     // 0x02 no trace
  int32_t keepRegistered = 0;
  const DrvReg* driver = nullptr;
};

// A new HostFile with its own record buffer (filled with spaces) and a copy of the texts.
// Never null (allocation failure ends the process: this is the program's own declaration).
QOR_HOST_API HostFile* newHostFile(const FileDeclaration& declaration);
// Ends the declaration: a RELEASE through its driver when it has a control block, then frees
// what newHostFile made.
QOR_HOST_API void deleteHostFile(HostFile* file);

// Loads a driver library by file name and answers its registration record (looked up by
// symbol name), or null with a readable reason in *error. The library stays loaded.
QOR_HOST_API const DrvReg* loadDriver(const std::string& libraryPath,
                                      const std::string& recordSymbol, std::string* error);
// Makes a driver known by its name (for Qor$CHANGE_FILE); loadDriver does this itself.
QOR_HOST_API void registerDriver(const DrvReg* registration);
QOR_HOST_API const DrvReg* findDriver(const char* driverName);

}  // namespace host
