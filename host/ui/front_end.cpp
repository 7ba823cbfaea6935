// The choice of the host's front end and the record of the scripted one.
#include "host/ui/front_end.h"

#include <memory>

namespace host {

namespace {

ScriptedRecord& record() {
  static ScriptedRecord shown;
  return shown;
}

std::unique_ptr<FrontEnd>& current() {
  static std::unique_ptr<FrontEnd> frontEnd;
  return frontEnd;
}

}  // namespace

void useScriptedFrontEnd(std::vector<ScriptedEvent> events) {
  // Emptied in place: the front end is given this record's address, so later entries go where
  // scriptedRecord looks.
  record() = ScriptedRecord{};
  current().reset(makeScriptedFrontEnd(std::move(events), &record()));
}

void useTerminalFrontEnd() {
  record() = ScriptedRecord{};
  current().reset(makeTerminalFrontEnd());
}

const ScriptedRecord& scriptedRecord() {
  return record();
}

FrontEnd& currentFrontEnd() {
  // Without an earlier choice, the first use settles on a scripted front end with no events.
  if (!current()) current().reset(makeScriptedFrontEnd({}, &record()));
  return *current();
}

std::string WindowSnapshot::valueOf(const std::string& field) const {
  // When several controls are bound to one field, the first in order gives the value.
  for (const ControlValue& control : controls) {
    if (control.field == field) return control.value;
  }
  return "";
}

}  // namespace host
