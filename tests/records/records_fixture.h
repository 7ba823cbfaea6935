// What the end-to-end tests share: a scratch folder for real text files, file declarations
// made the way a program makes them (served by the driver linked into this program or by the
// driver library loaded from $QOR_BIN_DIR), and small readers of what a statement leaves in
// the record buffer and on the string stack.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "base/records.h"
#include "host/host_file.h"
#include "support/scratch_folder.h"

namespace records_test {

// Attribute bits of a declaration.
constexpr uint8_t kCreateAllowed = 0x04;
constexpr uint8_t kOemText = 0x20;

// Open modes: access in the low two bits, sharing above.
constexpr int32_t kReadWriteDenyWrite = 0x22;
constexpr int32_t kReadWriteDenyNone = 0x42;
constexpr int32_t kReadOnlyDenyWrite = 0x20;

using Scratch = test_support::ScratchFolder;

// A declaration ended through host::deleteHostFile (which releases it through its driver).
struct HostFileDeleter {
  void operator()(HostFile* file) const { host::deleteHostFile(file); }
};
using Declared = std::unique_ptr<HostFile, HostFileDeleter>;

struct Declaration {
  std::string path;
  uint32_t recordLength = 20;
  uint8_t attributeBits = kCreateAllowed;
  std::string driverString;
  const DrvReg* driver = nullptr;  // null: the driver linked into this program
};

Declared declare(const Declaration& declaration);
// A text file of 20-byte records that may be created, served by the linked driver.
Declared declare(const std::string& path);

// The driver library as the host loads it, or null with *problem set. Loaded once.
const DrvReg* loadedDriver(std::string* problem);

// Puts text in the record buffer, padded with spaces (cut at the record length).
void setRecord(HostFile* file, std::string_view text);
// The record buffer without its trailing spaces.
std::string record(const HostFile* file);

// What a statement answered: its error (Qor$ERRORCODE) and its result.
struct Answer {
  int32_t error;
  uint64_t value;
  bool operator==(const Answer&) const = default;
};
Answer answer(EntryResult value);
std::ostream& operator<<(std::ostream& out, const Answer& answer);

// What a read answered: its error and the record buffer without trailing spaces.
struct Read {
  int32_t error;
  std::string record;
  bool operator==(const Read&) const = default;
};
Read read(const HostFile* file, EntryResult statement);
std::ostream& operator<<(std::ostream& out, const Read& read);

// Pops the top of the string stack and frees it; a null entry pops as "".
std::string popText(bool* wasNull = nullptr);
// Pushes an owned copy of bytes (the string arguments of RESET and REGET).
void pushText(std::string_view bytes);
// The 4-byte position text of a pointer.
std::string positionOf(uint32_t pointer);

}  // namespace records_test
