// Reading switch texts: names, numbers, ON/OFF words and marker lists, shared by the switches
// that apply them and by the check that tells a user what the driver will ignore.
#include "engine/switches_reading.h"

#include <cstring>
#include <string>
#include <vector>

#include "host/texts.h"

namespace engine {
namespace {

const char kOn[] = "ON";
const char kOff[] = "OFF";

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// --- the check ---

// One switch being checked: where its text stands as written, and whom to tell.
struct Check {
  SwitchNote note;
  void* context;
  const char* text;
  size_t length;
  bool slash;  // a driver string's switch (written with its slash)
};

void say(const Check& check, const std::string& what) {
  check.note(check.context, check.text, check.length, what.c_str());
}

std::string withoutBlanks(const char* from, const char* end) {
  std::string text;
  for (; from < end; ++from) {
    if (!isBlank(*from)) text += *from;
  }
  return text;
}

bool onlyBlanks(const char* from, const char* end) {
  return withoutBlanks(from, end).empty();
}

// The value as the driver reads it, in the form one would write it; "" when it is ignored
// (*why then says so).
std::string valueRead(Switch which, const char* value, std::string* why) {
  switch (which) {
    case Switch::fileBuffers:
    case Switch::tab: {
      int32_t number = 0;
      if (readNumber(value, which == Switch::tab, &number, nullptr)) return std::to_string(number);
      *why = "has no number";
      return "";
    }
    case Switch::quickScan:
    case Switch::clip:
      if (startsWith(value, kOn)) return kOn;
      if (startsWith(value, kOff)) return kOff;
      *why = "is neither ON nor OFF";
      return "";
    case Switch::ctrlZIsEof:
      return startsWith(value, kOff) ? kOff : kOn;
    case Switch::endOfRecord: {
      int32_t count = 0;
      const char* at = nullptr;
      if (!readMarkerCount(value, &count, &at)) {
        if (!readNumber(value, false, &count, nullptr)) {
          *why = "has no number";
        } else if (count <= 0) {
          *why = "has a marker of no bytes";
        } else {
          *why = "asks for " + std::to_string(count) + " marker bytes, more than it can list";
        }
        return "";
      }
      std::vector<uint8_t> marker(static_cast<size_t>(count), 0);
      readMarkerCodes(at, count, marker.data());
      std::string text = std::to_string(count);
      for (uint8_t code : marker) text += "," + std::to_string(code);
      return text;
    }
  }
  return "";
}

// `text`: the upper-cased switch (after its slash) up to the end of the whole text, as the
// driver gets it; its own part is the first `own` characters.
void checkOne(const Check& check, const char* text, size_t own, bool command) {
  constexpr const char* kIgnored = ": the driver ignores it";
  const char* end = text + own;
  const SwitchRow* entry = findSwitch(text);
  if (!entry) return say(check, std::string("names no switch") + kIgnored);
  const char* afterName = text + std::strlen(entry->name);
  const char* value = afterName;
  if (afterName > end || !_drv_hasEqualSign(&value)) {
    if (afterName <= end && !onlyBlanks(afterName, end)) {
      return say(check, std::string("names no switch") + kIgnored);
    }
    // A command of the name alone asks for the value.
    if (!command) say(check, std::string("has no value") + kIgnored);
    return;
  }
  std::string why;
  const std::string read = valueRead(entry->which, value, &why);
  if (read.empty()) return say(check, why + kIgnored);
  if (read != withoutBlanks(value, end)) {
    say(check, std::string("is read as ") + (check.slash ? "/" : "") + entry->name + "=" + read);
  }
}

size_t trimmedLength(const char* text, size_t length) {
  while (length > 0 && isBlank(text[length - 1])) --length;
  return length;
}

}  // namespace

bool startsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

int32_t parseInteger(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  int64_t value = 0;
  for (; isDigit(*text); ++text) {
    value = value * 10 + (*text - '0');
    if (value > int64_t{INT32_MAX} + 1) value = int64_t{INT32_MAX} + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

bool readNumber(const char* text, bool minusStarts, int32_t* value, const char** after) {
  while (*text && !isDigit(*text) && !(minusStarts && *text == '-')) ++text;
  if (!*text) return false;
  *value = parseInteger(text);
  if (after) *after = text;
  return true;
}

bool readMarkerCount(const char* value, int32_t* count, const char** at) {
  if (!readNumber(value, false, count, at)) return false;
  return *count > 0 && static_cast<size_t>(*count) <= std::strlen(value);
}

void readMarkerCodes(const char* at, int32_t count, uint8_t* marker) {
  for (int32_t i = 0; i < count; ++i) {
    at = std::strchr(at, ',');
    if (!at) break;
    ++at;
    marker[i] = static_cast<uint8_t>(parseInteger(at) & 0xFF);
  }
}

void checkDriverString(const char* driverString, SwitchNote note, void* context) {
  if (!driverString) return;
  std::string upper = driverString;
  _drv_Strup(upper.data());
  const char* first = std::strchr(driverString, '/');
  const size_t lead = first ? static_cast<size_t>(first - driverString) : upper.size();
  if (!onlyBlanks(driverString, driverString + lead)) {
    note(context, driverString, trimmedLength(driverString, lead),
         "comes before the first /: the driver does not read it");
  }
  for (const char* slash = first; slash; slash = std::strchr(slash + 1, '/')) {
    const char* next = std::strchr(slash + 1, '/');
    const size_t length = next ? static_cast<size_t>(next - slash) : std::strlen(slash);
    const size_t at = static_cast<size_t>(slash - driverString);
    const Check check{note, context, slash, trimmedLength(slash, length), true};
    checkOne(check, upper.c_str() + at + 1, length - 1, false);
  }
}

void checkSwitchCommand(const char* command, SwitchNote note, void* context) {
  if (!command) return;
  std::string upper = command;
  _drv_Strup(upper.data());
  const Check check{note, context, command, trimmedLength(command, upper.size()), false};
  checkOne(check, upper.c_str(), upper.size(), true);
}

}  // namespace engine
