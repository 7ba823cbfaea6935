// Shared helpers of the driver tests: scratch folders with text files, file declarations
// served by the driver linked into the test program (or by the loaded library), and calls of
// the entry function with a fresh error state.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/records.h"
#include "host/host_file.h"
#include "support/scratch_folder.h"

namespace driver_test {

using ScratchFolder = test_support::ScratchFolder;

// A declaration served by the driver of this test program (registration = null) or by the
// given registration record. Released (a RELEASE through its driver) and freed at the end.
class Declared {
 public:
  explicit Declared(host::FileDeclaration declaration, const DrvReg* registration = nullptr);
  ~Declared();
  Declared(const Declared&) = delete;
  Declared& operator=(const Declared&) = delete;

  HostFile* operator->() const { return file_; }
  HostFile* get() const { return file_; }
  Drv_FCB* block() const { return file_->controlBlock; }

 private:
  HostFile* file_;
};

host::FileDeclaration textFile(const std::string& name, uint32_t recordLength = 20);

// Clears the error state and calls the file's driver entry with the slots; answers the
// result. The error is then in Qor$ERRORCODE.
EntryResult call(HostFile* file, int32_t code, std::initializer_list<Slot> slots = {});

// Pops the top of the string stack as a text (nullIsEmpty: a null entry pops as "").
std::string popText(bool* wasNull = nullptr);

// The loaded driver library ($QOR_BIN_DIR/libqorasc.so) or null with *problem set.
const DrvReg* loadedDriver(std::string* problem);
std::string libraryPath();

// The lines of a text file.
std::vector<std::string> lines(const std::string& path);

}  // namespace driver_test
