// End-to-end helpers: a scratch folder with text files, declarations served by the driver
// linked into this test program, and the host's statements for the operations that have no
// statement of their own (snapshots, the combined and key property gets).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "driver/registration.h"
#include "host/errors.h"
#include "host/file_statements.h"
#include "host/host_file.h"
#include "host/operations.h"
#include "host/string_stack.h"
#include "support/scratch_folder.h"

using ScratchFolder = test_support::ScratchFolder;

// A declaration of this program's driver, released and freed at the end.
class Declared {
 public:
  explicit Declared(host::FileDeclaration declaration) {
    declaration.driver = &Asc$DrvReg;
    file_ = host::newHostFile(declaration);
  }
  ~Declared() { host::deleteHostFile(file_); }
  Declared(const Declared&) = delete;
  Declared& operator=(const Declared&) = delete;

  HostFile* get() const { return file_; }
  Drv_FCB* block() const { return file_->controlBlock; }
  // The record buffer without its trailing blanks.
  std::string record() const {
    std::string text(file_->hostRecordBuffer, file_->hostRecordLength);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }

 private:
  HostFile* file_;
};

inline host::FileDeclaration textFile(const std::string& name, uint32_t recordLength = 10) {
  host::FileDeclaration declaration;
  declaration.name = name;
  declaration.recordLength = recordLength;
  return declaration;
}

// One operation as a host statement: error state cleared, then the entry with the slots.
inline EntryResult statement(HostFile* file, int32_t code, std::initializer_list<Slot> slots = {}) {
  Slot block[4] = {};
  size_t i = 0;
  for (Slot slot : slots) block[i++] = slot;
  return Qor$FILE_CALL(file, code, block);
}

// Pops the top of the string stack (a null entry pops as "" with *wasNull set).
inline std::string popText(bool* wasNull = nullptr) {
  HostString text{nullptr, 0};
  Qor$PopTemp(&text);
  if (wasNull != nullptr) *wasNull = text.text == nullptr;
  std::string answer = text.text != nullptr ? std::string(text.text, text.length) : "";
  if (text.text != nullptr) Qor$freestr(text.text);
  return answer;
}

inline std::string getProperty(HostFile* file, int32_t number, int32_t index = 0,
                               int32_t code = op::GET_PROPERTY) {
  std::string text = std::to_string(number);
  Qor$PushString(text.c_str(), -1);
  Qor$StackHeap();
  statement(file, code, {index});
  return popText();
}
