// The host's modal messages: a message box with a caption and buttons, and the display of a
// help topic. Both wait until the user closes them; what the user sees comes from the current
// front end (host/ui/front_end.h). Called on the thread that shows the program's windows.
#pragma once

#include <cstdint>

#include "base/export.h"

namespace message_button {
constexpr int32_t ok = 1;
constexpr int32_t cancel = 2;
constexpr int32_t yes = 4;
constexpr int32_t no = 8;
}  // namespace message_button

extern "C" {
// Shows text under caption (null is "") with the buttons (message_button bits; 0 means OK
// alone) and answers the button the user chose. defaultButton is the one Enter chooses; when
// it is not among the buttons, the first button offered is.
QOR_HOST_API int32_t Qor$MessageBox(const char* text, const char* caption, int32_t buttons,
                                    int32_t defaultButton);
// Shows a help topic of a help file (null or "": the program's own help).
QOR_HOST_API void Qor$HELP(const char* helpFile, const char* topic);
}
