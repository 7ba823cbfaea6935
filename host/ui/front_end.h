// The host's front ends: what shows windows, message boxes and help topics to a user and
// turns the user's actions into edits and events. Two exist, chosen at run time:
//  - the scripted one (the default): a queue of events given by a test or tool, and a record
//    of what was shown (message boxes, help topics, each window's values when it opened);
//  - the terminal one: full-screen text windows on the controlling terminal (ncurses), for a
//    person. A tool that runs the driver string builder for a person calls
//    host::useTerminalFrontEnd() before it calls the builder.
// The choice is process-wide; make it while no window or message box is shown. Front ends run
// on the thread that shows the window.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/export.h"
#include "host/ui/window.h"

namespace host {

// One action of a script.
struct ScriptedEvent {
  enum class Kind : uint8_t { check, uncheck, type, choose, press, close, answer };
  Kind kind = Kind::close;
  uint16_t control = 0;  // the control's number (choose: the option group's number)
  std::string text;      // type: the keys typed into the emptied entry, each within its
                         // picture (refused keys are dropped); choose: the radio's plain text
  int32_t button = 0;    // answer: the button the next message box answers with

  static ScriptedEvent check(uint16_t control) { return {Kind::check, control, {}, 0}; }
  static ScriptedEvent uncheck(uint16_t control) { return {Kind::uncheck, control, {}, 0}; }
  static ScriptedEvent type(uint16_t control, std::string keys) {
    return {Kind::type, control, std::move(keys), 0};
  }
  static ScriptedEvent choose(uint16_t group, std::string radio) {
    return {Kind::choose, group, std::move(radio), 0};
  }
  static ScriptedEvent press(uint16_t control) { return {Kind::press, control, {}, 0}; }
  static ScriptedEvent close() { return {Kind::close, 0, {}, 0}; }
  static ScriptedEvent answer(int32_t button) { return {Kind::answer, 0, {}, button}; }
};

struct ShownMessage {
  std::string text;
  std::string caption;
  int32_t answer;
};

struct ShownHelp {
  std::string file;
  std::string topic;
};

struct ControlValue {
  uint16_t number;
  std::string field;  // the bound field's name, "" when unbound
  std::string value;  // as QorWindow::valueText gives it
};

struct WindowSnapshot {
  std::string title;
  std::vector<ControlValue> controls;  // the bound controls, in order
  // The value of the control bound to that field ("" when there is none).
  QOR_HOST_API std::string valueOf(const std::string& field) const;
};

// What the scripted front end showed since it was chosen.
struct ScriptedRecord {
  std::vector<ShownMessage> messages;
  std::vector<ShownHelp> helps;
  std::vector<WindowSnapshot> openings;  // one per Qor$OPENwindow
  // Script steps that could not be carried out (an unknown control, an answer no message box
  // took), in words; empty when the script ran as written.
  std::vector<std::string> problems;
};

// Chooses the scripted front end with these events (in order). When they run out, a window
// gets a close event and a message box answers with its default button.
QOR_HOST_API void useScriptedFrontEnd(std::vector<ScriptedEvent> events);
// Chooses the terminal front end. Where no terminal can be used, windows close at once and
// message boxes print their text on standard error and answer their default button.
QOR_HOST_API void useTerminalFrontEnd();
// What the scripted front end has shown (empty while the terminal one is chosen).
QOR_HOST_API const ScriptedRecord& scriptedRecord();

// The interface both front ends implement (internal to the host runtime).
class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  virtual void windowOpened(QorWindow& window) = 0;
  // Waits for the user: carries out edits on the window and answers the next event for the
  // program (window_event::accepted with window.accepted set, or window_event::closeWindow).
  virtual int32_t nextEvent(QorWindow& window) = 0;
  virtual void windowClosed(QorWindow& window) = 0;
  // buttons: message_button bits (never 0); answers one of them.
  virtual int32_t messageBox(const char* text, const char* caption, int32_t buttons,
                             int32_t defaultButton) = 0;
  virtual void help(const char* file, const char* topic) = 0;
};

FrontEnd& currentFrontEnd();
FrontEnd* makeScriptedFrontEnd(std::vector<ScriptedEvent> events, ScriptedRecord* record);
FrontEnd* makeTerminalFrontEnd();

}  // namespace host
