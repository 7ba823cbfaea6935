// The host's message box and help display: the arguments made sound, then the current front
// end shows them.
#include "host/ui/message_box.h"

#include "host/ui/front_end.h"

namespace {

constexpr int32_t kAllButtons =
    message_button::ok | message_button::cancel | message_button::yes | message_button::no;

}  // namespace

int32_t Qor$MessageBox(const char* text, const char* caption, int32_t buttons,
                       int32_t defaultButton) {
  buttons &= kAllButtons;
  if (buttons == 0) buttons = message_button::ok;
  if ((defaultButton & buttons) == 0 || (defaultButton & (defaultButton - 1)) != 0) {
    defaultButton = buttons & -buttons;  // the first button offered
  }
  return host::currentFrontEnd().messageBox(
      text == nullptr ? "" : text, caption == nullptr ? "" : caption, buttons, defaultButton);
}

void Qor$HELP(const char* helpFile, const char* topic) {
  host::currentFrontEnd().help(helpFile == nullptr ? "" : helpFile, topic == nullptr ? "" : topic);
}
