// The host's windows for design-time tools: window resources that a library registers as data
// (a table of controls per window), windows loaded from them with their data controls bound to
// the fields of a described record, and the event loop through which a program learns which
// control the user accepted. What the user sees and types comes from the current front end
// (host/ui/front_end.h); the host itself keeps the controls' state and writes the bound fields as
// the user edits. Windows are used on the thread that opened them; the resource registry is
// thread-safe.
#pragma once

#include <cstdint>

#include "base/export.h"
#include "host/os/typed_memory.h"

namespace host {

enum class ControlKind : uint8_t {
  checkBox,     // bound to an integer field: `value` when checked, `offValue` when not
  prompt,       // text only; its mnemonic moves the focus to the next control
  entry,        // bound to a number or text field, typed within `picture`
  optionGroup,  // bound to an integer field that holds the chosen radio button's value
  radioButton,  // belongs to the option group numbered `owner`; `value` is its value
  button,       // accepted when pressed
};

// Sizes of kAutoSize are the control's natural size (its text's length).
constexpr int16_t kAutoSize = -1;
// A window position of kDefaultPosition lets the front end place the window.
constexpr int16_t kDefaultPosition = -1;

struct ControlResource {
  ControlKind kind;
  uint16_t number;        // what Qor$ACCEPTED answers; 0 for prompts and radio buttons
  uint16_t owner;         // radio buttons: the number of their option group; else 0
  const char* text;       // "&" marks the mnemonic letter; "" for none
  const char* field;      // name of the bound field in the class description, or null
  const char* picture;    // entries: the edit picture; else null
  const char* value;      // check boxes: the checked value; radio buttons: their value
  const char* offValue;   // check boxes: the unchecked value
  int16_t x, y;           // dialog units from the window's top left corner
  int16_t width, height;  // dialog units, or kAutoSize
  const char* tip;        // shown while the control has the focus ("\r\n" breaks lines), or null
};

struct WindowResource {
  const char* resourceName;
  const char* windowName;
  const char* title;
  const char* font;
  int16_t x, y;  // dialog units, or kDefaultPosition
  int16_t width, height;
  const char* helpId;  // the window's help topic (F1), or null
  const ControlResource* controls;
  uint32_t controlCount;
  uint16_t defaultButton = 0;  // the button Enter presses from a control that is no button; 0 none
};

// Registers a window resource, replacing one with the same resource and window names. The
// resource is borrowed and must stay valid while the process may load it (static data).
// Answers 0, or 8 when memory is refused.
QOR_HOST_API int32_t registerWindowResource(const WindowResource* resource);

}  // namespace host

// What Qor$EVENT answers.
namespace window_event {
constexpr int32_t none = 0;         // the event loop has ended
constexpr int32_t accepted = 1;     // a control was accepted: Qor$ACCEPTED names it
constexpr int32_t closeWindow = 2;  // the user closed the window; unless the program ends the
                                    // loop itself, the next Qor$EVENT closes it and answers none
}  // namespace window_event

struct QorWindow;

extern "C" {
// Loads a registered window and binds each control that names a field to that field of
// `record` (described by `type`). The window is not shown yet. Answers null when the window is
// not registered, a bound field is missing or of a kind the control cannot hold, an entry's
// picture is not valid, or memory is refused. Freed with Qor$freewindow.
QOR_HOST_API QorWindow* Qor$pwopen(const char* resourceName, const char* windowName, void* record,
                                   const TypeDescription* type);
// Shows the window with the bound fields' current values. Answers 0.
QOR_HOST_API int32_t Qor$OPENwindow(QorWindow* window);
QOR_HOST_API void Qor$StartEventLoop(QorWindow* window);
// Waits for the next event of the open window and answers it (window_event). After
// Qor$EndEventLoop, or once the window has closed, answers window_event::none.
QOR_HOST_API int32_t Qor$EVENT(QorWindow* window);
// The number of the control accepted by the last event, or 0.
QOR_HOST_API int32_t Qor$ACCEPTED(QorWindow* window);
QOR_HOST_API void Qor$EndEventLoop(QorWindow* window);
// Closes the window if it is still shown and frees it (null is allowed).
QOR_HOST_API void Qor$freewindow(QorWindow* window);
}
