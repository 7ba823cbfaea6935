// The scripted front end: carries out a queue of user actions given by a test or a tool, and
// records what the host showed (message boxes, help topics, window values at opening).
#include <deque>
#include <string>

#include "host/ui/front_end.h"
#include "host/ui/message_box.h"
#include "host/ui/window_model.h"

namespace host {

namespace {

// Two methods drain the one event queue from its front: nextEvent applies events to the window
// until one of them ends the wait, and messageBox takes an event only when it is an answer. An
// answer must therefore be at the front of the queue when its box comes up. An event that cannot
// be carried out is used up and noted in the record's problems, and the script goes on. The record
// is borrowed, so it must outlive the calls made here.
class ScriptedFrontEnd final : public FrontEnd {
 public:
  ScriptedFrontEnd(std::vector<ScriptedEvent> events, ScriptedRecord* record)
      : events_(events.begin(), events.end()), record_(record) {}

  void windowOpened(QorWindow& window) override {
    WindowSnapshot snapshot;
    snapshot.title = window.resource->title == nullptr ? "" : window.resource->title;
    for (size_t i = 0; i < window.controls.size(); ++i) {
      const ControlState& control = window.controls[i];
      // Skipped controls leave no gap, so a place in the snapshot is not a control index; the
      // stored number tells which control it was.
      if (control.resource->field == nullptr) continue;
      snapshot.controls.push_back(
          {control.resource->number, control.resource->field, window.valueText(i)});
    }
    record_->openings.push_back(std::move(snapshot));
  }

  int32_t nextEvent(QorWindow& window) override {
    while (!events_.empty()) {
      ScriptedEvent event = std::move(events_.front());
      events_.pop_front();
      if (event.kind == ScriptedEvent::Kind::close) return window_event::closeWindow;
      // An answer that gets this far was not at the front when a box came up; it is dropped so
      // that it cannot block the events behind it.
      if (event.kind == ScriptedEvent::Kind::answer) {
        problem("answer " + std::to_string(event.button) + " taken by no message box");
        continue;
      }
      const int32_t index = window.indexOfNumber(event.control);
      if (index < 0) {
        problem("no control " + std::to_string(event.control));
        continue;
      }
      const ControlKind kind = window.controls[index].resource->kind;
      switch (event.kind) {
        case ScriptedEvent::Kind::check:
        case ScriptedEvent::Kind::uncheck:
          if (kind != ControlKind::checkBox) {
            problem("control " + std::to_string(event.control) + " is not a check box");
            break;
          }
          window.setChecked(index, event.kind == ScriptedEvent::Kind::check);
          break;
        case ScriptedEvent::Kind::type:
          if (kind != ControlKind::entry) {
            problem("control " + std::to_string(event.control) + " is not an entry");
            break;
          }
          // Emptying comes first so that the typed characters replace the old text instead of
          // adding to it.
          window.setEntryText(index, "");
          for (char c : event.text) window.typeInto(index, c);
          break;
        case ScriptedEvent::Kind::choose: {
          const int32_t radio = window.indexOfRadio(event.control, event.text);
          if (radio < 0) {
            problem("no radio button \"" + event.text + "\" in control " +
                    std::to_string(event.control));
            break;
          }
          window.choose(radio);
          break;
        }
        case ScriptedEvent::Kind::press:
          // The window is given the control's number, not its index. Events after the press stay
          // queued for the next call or message box.
          window.accepted = event.control;
          return window_event::accepted;
        default:
          break;
      }
    }
    return window_event::closeWindow;  // the script is over: the user walks away
  }

  void windowClosed(QorWindow&) override {}

  int32_t messageBox(const char* text, const char* caption, int32_t buttons,
                     int32_t defaultButton) override {
    int32_t answer = defaultButton;
    // Any other event stays queued for nextEvent, and the box gets its default button.
    if (!events_.empty() && events_.front().kind == ScriptedEvent::Kind::answer) {
      answer = events_.front().button;
      events_.pop_front();
      // Buttons are bits: with 6 offered (2 and 4), an answer of 4 passes, while 1 shares no bit
      // and gives way to the default.
      if ((answer & buttons) == 0) {
        problem("answer " + std::to_string(answer) + " is not a button of the message box");
        answer = defaultButton;
      }
    }
    // Recorded after the check, so the record holds the answer the host really received.
    record_->messages.push_back({text, caption, answer});
    return answer;
  }

  void help(const char* file, const char* topic) override {
    record_->helps.push_back({file, topic});
  }

 private:
  void problem(std::string text) { record_->problems.push_back(std::move(text)); }

  std::deque<ScriptedEvent> events_;
  ScriptedRecord* record_;
};

}  // namespace

FrontEnd* makeScriptedFrontEnd(std::vector<ScriptedEvent> events, ScriptedRecord* record) {
  return new ScriptedFrontEnd(std::move(events), record);
}

}  // namespace host
