// The builder window's resource: one row per control, in control order.
#include "design/builder_window.h"

namespace {

// Neighbouring literals join into one constant, so only the "\r\n" pairs break the shown text;
// moving a source line break alone changes nothing. The table below keeps a pointer to each tip,
// which stays valid because these arrays live as long as the program. This tip's check box carries
// "1" for checked and "0" for unchecked.
constexpr char kTipCtrlZ[] =
    "The ASCII driver assumes that any Ctrl-Z characters \r\n"
    "in the file indicate the end of file. Unchecking this \r\n"
    "box will disable this feature.";

// Checked ("1") means both halves of the behaviour described here: trimming on write and padding
// on read. Unchecked is "0".
constexpr char kTipClip[] =
    "The ASCII driver automatically removes trailing spaces from \r\n"
    "a record before writing it to file. Conversely, the driver \r\n"
    "automatically expands the clipped records with spaces when \r\n"
    "read. Uncheck this box to disable this feature.";

// The entry takes n, not a byte count: 4 stands for 4 * 512 = 2048 bytes. By the default rule in
// the text, a record of 800 bytes gets 1600 bytes when other users are denied write access (2 *
// 800 exceeds 1024) and 800 in the other open modes.
constexpr char kTipBuffers[] =
    "Sets the size of the buffer used to read and write to the file, \r\n"
    "where the buffer size is (n * 512 bytes). Use this field to\r\n"
    "to increase the buffer size if access is slow. Maximum buffer \r\n"
    "size is 65,504 in 16-bit and  4,294,967,264 in 32-bit.\r\n"
    "\r\n"
    "The default buffer size for files opened denying write access \r\n"
    "to other users is the larger of 1024 or (2 * record size), and \r\n"
    "the larger of 512 or record size for all other open modes.";

// In the text's example two characters precede the tab, so reaching position 8 takes 8 - 2 = 6
// spaces. A tab that is the ninth character already stands on a multiple of 8 and moves on to 16,
// taking 8 spaces.
constexpr char kTipTab[] =
    "The ASCII driver expands TABs (ASCII character 9) to spaces \r\n"
    "when reading. The value indicates the number of spaces with \r\n"
    "which to replace the tab, subject to the guidelines below. \r\n"
    "\r\n"
    "If n > 0, spaces replace each tab until the character pointer moves \r\n"
    "to the next multiple of n. For example, with the default of 8, if the \r\n"
    "TAB character is the third character in the record, 6 spaces \r\n"
    "replace the TAB.\r\n"
    "\r\n"
    "If n = 0, the driver removes tabs without replacement.";

// The leading number counts the codes that follow and is not itself part of the delimiter: a lone
// line feed is written 1,10. The entry's picture is s40, and the builder's ENDOFRECORD field has
// 40 bytes.
constexpr char kTipEndOfRecord[] =
    "Specifies the end of record delimiter.  The string is in \r\n"
    "the format n,m\r\n"
    "\r\n"
    "n represents the number of characters that make up \r\n"
    "the end-of-record delimiter. \r\n"
    "\r\n"
    "m represents the ASCII code(s) for the end-of-record \r\n"
    "delimiter, separated by commas. The default is 2,13,10, \r\n"
    "indicating 2 characters mark the end-of-record, namely, \r\n"
    "carriage return (13) and line feed (10).";

// Shared by the three radio buttons; their group box has no tip. ON ("1") skips the reread, OFF
// ("0") keeps it, and Default ("3") is the builder's "not set" value, which leaves the choice to
// the open mode as the last paragraph tells.
constexpr char kTipQuickScan[] =
    "The ASCII driver reads a buffer at a time (not a record), \r\n"
    "allowing faster access. In a multi-user environment these \r\n"
    "buffers are not 100% trustworthy for subsequent access, \r\n"
    "because another user may change the file between \r\n"
    "accesses. As a safeguard, the driver rereads the buffers \r\n"
    "before each record access. To disable the reread, select\r\n"
    "ON. \r\n"
    "\r\n"
    "The default is ON for files opened denying write access to \r\n"
    "other users, and OFF for all other open modes.";

using host::ControlKind;
using host::kAutoSize;
namespace control = builder_control;

// The builder's field of a switch, as its row names it.
constexpr const char* fieldOf(engine::Switch which) {
  // Controls bind to the builder's fields by name, so the name comes from the switch's row instead
  // of being spelled again here. A renamed field must be changed in that row, or the control no
  // longer matches it.
  return engine::switchRow(which).builderField;
}

// kind, number, owner, text, field, picture, value, offValue, x, y, width, height, tip
const host::ControlResource kBuilderControls[] = {
    {ControlKind::checkBox, control::ctrlZIsEof, 0, "Ctrl-&Z is End of File Marker",
     fieldOf(engine::Switch::ctrlZIsEof), nullptr, "1", "0", 4, 3, kAutoSize, kAutoSize, kTipCtrlZ},
    {ControlKind::checkBox, control::clip, 0, "Clip &Strings", fieldOf(engine::Switch::clip),
     nullptr, "1", "0", 4, 17, kAutoSize, kAutoSize, kTipClip},
    {ControlKind::prompt, 0, 0, "&Buffers:", nullptr, nullptr, nullptr, nullptr, 4, 31, kAutoSize,
     kAutoSize, nullptr},
    {ControlKind::entry, control::buffers, 0, "", fieldOf(engine::Switch::fileBuffers), "N9",
     nullptr, nullptr, 81, 31, 30, 10, kTipBuffers},
    {ControlKind::prompt, 0, 0, "&TAB Conversion:", nullptr, nullptr, nullptr, nullptr, 4, 42,
     kAutoSize, kAutoSize, nullptr},
    {ControlKind::entry, control::tab, 0, "", fieldOf(engine::Switch::tab), "N-4", nullptr, nullptr,
     81, 42, 30, 10, kTipTab},
    {ControlKind::prompt, 0, 0, "&End of Record Marker:", nullptr, nullptr, nullptr, nullptr, 4, 54,
     kAutoSize, kAutoSize, nullptr},
    {ControlKind::entry, control::endOfRecord, 0, "", fieldOf(engine::Switch::endOfRecord), "s40",
     nullptr, nullptr, 81, 54, 57, 10, kTipEndOfRecord},
    {ControlKind::optionGroup, control::quickScan, 0, "&Quick Scan",
     fieldOf(engine::Switch::quickScan), nullptr, nullptr, nullptr, 4, 65, 96, 24, nullptr},
    {ControlKind::radioButton, 0, control::quickScan, "Default", nullptr, nullptr, "3", nullptr, 8,
     76, kAutoSize, kAutoSize, kTipQuickScan},
    {ControlKind::radioButton, 0, control::quickScan, "On", nullptr, nullptr, "1", nullptr, 47, 76,
     kAutoSize, kAutoSize, kTipQuickScan},
    {ControlKind::radioButton, 0, control::quickScan, "Off", nullptr, nullptr, "0", nullptr, 71, 76,
     kAutoSize, kAutoSize, kTipQuickScan},
    {ControlKind::button, control::help, 0, "&Help", nullptr, nullptr, nullptr, nullptr, 4, 93, 45,
     14, nullptr},
    {ControlKind::button, control::ok, 0, "&OK", nullptr, nullptr, nullptr, nullptr, 84, 93, 45, 14,
     nullptr},
    {ControlKind::button, control::cancel, 0, "Cancel", nullptr, nullptr, nullptr, nullptr, 130, 93,
     45, 14, nullptr},
};

}  // namespace

// The header's extern declaration gives this const object external linkage; without that include
// it would be private to this source. The control count is computed from the array, so a row added
// to the table is counted by itself. The size must be kept in step by hand: the Cancel button ends
// at 130 + 45 = 175 across and 93 + 14 = 107 down, just inside 182 by 110.
const host::WindowResource kBuilderWindow = {
    kBuilderResourceName,
    kBuilderWindowName,
    "ASCII Driver String Builder",
    "MS Shell Dlg",
    host::kDefaultPosition,
    host::kDefaultPosition,
    182,
    110,
    kBuilderHelpTopic,
    kBuilderControls,
    sizeof kBuilderControls / sizeof kBuilderControls[0],
    builder_control::ok,
};
