// Shared helpers of the driver tests (see driver_support.h).
#include "driver_support.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "driver/registration.h"
#include "host/errors.h"
#include "host/operations.h"
#include "host/string_stack.h"

namespace driver_test {

Declared::Declared(host::FileDeclaration declaration, const DrvReg* registration) {
  // The declaration is a by-value copy, so setting its driver leaves the caller's object
  // unchanged.
  declaration.driver = registration ? registration : &Asc$DrvReg;
  file_ = host::newHostFile(declaration);
}

Declared::~Declared() {
  host::deleteHostFile(file_);
}

host::FileDeclaration textFile(const std::string& name, uint32_t recordLength) {
  host::FileDeclaration declaration;
  declaration.name = name;
  declaration.recordLength = recordLength;
  declaration.attributeBits = 0x04;  // creation allowed
  return declaration;
}

EntryResult call(HostFile* file, int32_t code, std::initializer_list<Slot> slots) {
  std::vector<Slot> block(slots);
  // Four zero slots follow the given ones, so an operation reading up to four more than the test
  // passed finds zeros, not memory past the vector: {0x22} becomes 0x22, 0, 0, 0, 0.
  block.resize(block.size() + 4, 0);
  Qor$clearerror();
  // A null file, or one without a driver, goes to the linked driver.
  const DrvReg* driver = file && file->driver ? file->driver : &Asc$DrvReg;
  return driver->entryAddress(code, file, block.data());
}

std::string popText(bool* wasNull) {
  HostString text{nullptr, 0};
  Qor$PopTemp(&text);
  if (wasNull) *wasNull = text.text == nullptr;
  // Null and empty both answer "", so only wasNull tells them apart; the copy must precede the
  // free below.
  std::string answer = text.text ? std::string(text.text, static_cast<size_t>(text.length)) : "";
  if (text.text) Qor$freestr(text.text);
  return answer;
}

std::string libraryPath() {
  const char* folder = std::getenv("QOR_BIN_DIR");
  return std::string(folder ? folder : ".") + "/libqorasc.so";
}

const DrvReg* loadedDriver(std::string* problem) {
  return host::loadDriver(libraryPath(), "Asc$DrvReg", problem);
}

std::vector<std::string> lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> answer;
  // A missing file gives no lines, like an empty one; "A\r\n" yields "A\r", as getline drops only
  // the newline.
  for (std::string line; std::getline(in, line);) answer.push_back(line);
  return answer;
}

}  // namespace driver_test
