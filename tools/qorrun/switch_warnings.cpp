// Switch warnings, through the driver's own switch reader (engine/switches_reading).
#include "tools/qorrun/switch_warnings.h"

#include <cstring>
#include <string_view>

#include "engine/switches_reading.h"
#include "tools/qorrun/byte_text.h"

namespace qorrun {

namespace {

void collect(void* context, const char* text, size_t length, const char* what) {
  auto* lines = static_cast<std::vector<std::string>*>(context);
  lines->push_back(plainText(std::string_view(text, length)) + " " + what);
}

// The commands the driver runs itself before it reads a text as a switch (exact words).
bool isDriverCommand(const std::string& command) {
  for (const char* word : {"REGISTER", "IMPORTFILE", "CLEANUP"}) {
    if (command == word) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> driverStringWarnings(const std::string& driverString) {
  std::vector<std::string> lines;
  // The driver reads the text up to its first NUL, as a C string.
  engine::checkDriverString(driverString.c_str(), collect, &lines);
  return lines;
}

std::vector<std::string> switchCommandWarnings(const std::string& command) {
  std::vector<std::string> lines;
  if (!isDriverCommand(command)) engine::checkSwitchCommand(command.c_str(), collect, &lines);
  return lines;
}

}  // namespace qorrun
