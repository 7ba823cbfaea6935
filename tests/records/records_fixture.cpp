// What the end-to-end tests share (see records_fixture.h).
#include "records_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "driver/registration.h"
#include "host/errors.h"
#include "host/string_stack.h"

namespace records_test {

Declared declare(const Declaration& declaration) {
  host::FileDeclaration file;
  file.name = declaration.path;
  file.driverString = declaration.driverString;
  file.recordLength = declaration.recordLength;
  file.attributeBits = declaration.attributeBits;
  file.driver = declaration.driver ? declaration.driver : &Asc$DrvReg;
  return Declared(host::newHostFile(file));
}

Declared declare(const std::string& path) {
  Declaration declaration;
  declaration.path = path;
  return declare(declaration);
}

const DrvReg* loadedDriver(std::string* problem) {
  static std::string reason;
  // The initializer runs on the first call only, so a failed load is not retried: later calls get
  // the same null and the same reason.
  static const DrvReg* driver = [] {
    const char* folder = std::getenv("QOR_BIN_DIR");
    return host::loadDriver(std::string(folder ? folder : ".") + "/libqorasc.so", "Asc$DrvReg",
                            &reason);
  }();
  if (!driver && problem) *problem = reason;
  return driver;
}

void setRecord(HostFile* file, std::string_view text) {
  const size_t length = file->hostRecordLength;
  // Blanks the whole buffer first, so a short text leaves no tail of the previous record.
  std::fill_n(file->hostRecordBuffer, length, ' ');
  std::memcpy(file->hostRecordBuffer, text.data(), std::min(length, text.size()));
}

std::string record(const HostFile* file) {
  std::string text(file->hostRecordBuffer, file->hostRecordLength);
  // For an all-blank record find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
  // text is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// The statement runs while the argument is evaluated, before this body, so the error code read
// here is the one it left.
Answer answer(EntryResult value) {
  return Answer{Qor$ERRORCODE(), value};
}

std::ostream& operator<<(std::ostream& out, const Answer& answer) {
  return out << "{error " << answer.error << ", value " << answer.value << "}";
}

// The statement's result goes unused; taking it as a parameter makes the statement run before the
// error and the buffer are read.
Read read(const HostFile* file, EntryResult) {
  return Read{Qor$ERRORCODE(), record(file)};
}

std::ostream& operator<<(std::ostream& out, const Read& read) {
  return out << "{error " << read.error << ", \"" << read.record << "\"}";
}

std::string popText(bool* wasNull) {
  HostString text{nullptr, 0};
  Qor$PopTemp(&text);
  if (wasNull) *wasNull = text.text == nullptr;
  std::string answer = text.text ? std::string(text.text, static_cast<size_t>(text.length)) : "";
  // Freed only after the copy above has been taken.
  if (text.text) Qor$freestr(text.text);
  return answer;
}

void pushText(std::string_view bytes) {
  Qor$PushString(bytes.data(), static_cast<int32_t>(bytes.size()));
  Qor$StackHeap();
}

std::string positionOf(uint32_t pointer) {
  std::string text(4, '\0');
  // Low byte first: pointer 300 (0x12C) gives the bytes 2C 01 00 00.
  for (int i = 0; i < 4; ++i) text[i] = static_cast<char>(pointer >> (8 * i));
  return text;
}

}  // namespace records_test
