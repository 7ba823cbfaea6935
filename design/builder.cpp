// The driver string builder: its counting, and EditDriverString, which runs the builder window
// over the switch editor.
#include "design/builder.h"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>

#include "design/builder_window.h"
#include "design/tokenizer.h"
#include "engine/switch_table.h"
#include "host/os/memory.h"
#include "host/ui/message_box.h"
#include "host/ui/window.h"

namespace {

constexpr char kFilePattern[] = "*.txt;*.doc";
constexpr char kFileTypeName[] = "Text Files";
constexpr int32_t kBuilderService = 2;

constexpr TypedField kBuilderFields[] = {
    {"COUNT", data_type::ulong, offsetof(AscDrvStrBuilder, COUNT), sizeof(uint32_t)},
    {"BUFFERS", data_type::ulong, offsetof(AscDrvStrBuilder, BUFFERS), sizeof(uint32_t)},
    {"QUICKSCAN", data_type::byte, offsetof(AscDrvStrBuilder, QUICKSCAN), sizeof(uint8_t)},
    {"CLIP", data_type::byte, offsetof(AscDrvStrBuilder, CLIP), sizeof(uint8_t)},
    {"CTRLZISEOF", data_type::byte, offsetof(AscDrvStrBuilder, CTRLZISEOF), sizeof(uint8_t)},
    {"TAB", data_type::shortInt, offsetof(AscDrvStrBuilder, TAB), sizeof(int16_t)},
    {"ENDOFRECORD", data_type::cstring, offsetof(AscDrvStrBuilder, ENDOFRECORD),
     sizeof(AscDrvStrBuilder::ENDOFRECORD)},
};

int32_t link(AscDrvStrBuilder* self) {
  ++self->COUNT;
  return static_cast<int32_t>(self->COUNT + 1);
}

int32_t release(AscDrvStrBuilder* self) {
  if (self->COUNT == 0) {
    Qor$DisposeMemT(self);
    return 0;
  }
  --self->COUNT;
  return static_cast<int32_t>(self->COUNT + 1);
}

int32_t getUsage(AscDrvStrBuilder* self) {
  return static_cast<int32_t>(self->COUNT + 1);
}

uint8_t supports(AscDrvStrBuilder*, int32_t service) {
  return service == kBuilderService;
}

constexpr bool sameName(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// The index in kBuilderFields of the field a switch is bound to, by the name its row gives;
// the count of fields when there is none.
constexpr size_t builderFieldIndex(const engine::SwitchRow& row) {
  size_t i = 0;
  while (i < std::size(kBuilderFields) && !sameName(kBuilderFields[i].name, row.builderField)) ++i;
  return i;
}

constexpr bool everySwitchHasAField() {
  for (const engine::SwitchRow& row : engine::kSwitches) {
    if (builderFieldIndex(row) == std::size(kBuilderFields)) return false;
  }
  return true;
}
static_assert(everySwitchHasAField(), "each switch row names a field of AscDrvStrBuilder");

const TypedField& builderField(const engine::SwitchRow& row) {
  return kBuilderFields[builderFieldIndex(row)];
}

}  // namespace

// Each switch is defined by its kind: a block count as ULONG, ON/OFF (with the option group's
// "Default" for a switch the open sets) as a byte, the marker as a text, a number as SHORT.
int32_t DefineBuilderSwitches(DrvStrTokenizer* editor, AscDrvStrBuilder* self) {
  for (const engine::SwitchRow& row : engine::kSwitches) {
    const TypedField& field = builderField(row);
    char* at = reinterpret_cast<char*>(self) + field.offset;
    int32_t error = 0;
    switch (row.kind) {
      case engine::SwitchKind::blocks:
        error = editor->DefineULONGSwitch(row.name, static_cast<uint32_t>(row.initial),
                                          reinterpret_cast<uint32_t*>(at));
        break;
      case engine::SwitchKind::onOff:
        error = editor->DefineONOFFSwitch(row.name, "ON", "OFF", static_cast<uint8_t>(row.initial),
                                          reinterpret_cast<uint8_t*>(at));
        break;
      case engine::SwitchKind::marker:
        error = editor->DefineCSTRINGSwitch(row.name, at, field.size);
        break;
      case engine::SwitchKind::number:
        error = editor->DefineSHORTSwitch(row.name, static_cast<int16_t>(row.initial),
                                          reinterpret_cast<int16_t*>(at));
        break;
    }
    if (error != 0) return error;
  }
  return 0;
}

namespace {

// Room for the longest string the six switches rebuild to (each name with its largest value,
// the marker text quoted with every character doubled): well under this.
constexpr uint32_t kRebuiltRoom = 1024;

// Rebuilds the string and writes it to the caller's buffer when it fits there whole; when it
// does not, says how much fits and writes nothing, so the person can shorten a setting or
// cancel. Half a switch would be read back as a different setting.
bool writeRebuilt(DrvStrTokenizer* editor, uint32_t size, char* buffer) {
  char rebuilt[kRebuiltRoom];
  editor->Rebuild(rebuilt, sizeof rebuilt);
  const size_t length = std::strlen(rebuilt);
  if (length < size) {
    std::memcpy(buffer, rebuilt, length + 1);
    return true;
  }
  const std::string text = "The driver string is " + std::to_string(length) +
                           " characters long, but only " + std::to_string(size > 0 ? size - 1 : 0) +
                           " fit where it goes. Shorten a setting, or press Cancel to keep the "
                           "driver string as it was.";
  Qor$MessageBox(text.c_str(), kBuilderWindow.title, message_button::ok, message_button::ok);
  return false;
}

// Runs the open window until OK, Cancel or its closing; answers 1 for OK (after Rebuild).
uint8_t runWindow(QorWindow* window, DrvStrTokenizer* editor, uint32_t size, char* buffer) {
  uint8_t confirmed = 0;
  Qor$OPENwindow(window);
  Qor$StartEventLoop(window);
  for (int32_t event = Qor$EVENT(window); event != window_event::none; event = Qor$EVENT(window)) {
    if (event != window_event::accepted) continue;  // the host's own handling
    switch (Qor$ACCEPTED(window)) {
      case builder_control::help:
        Qor$HELP("", kBuilderHelpTopic);
        break;
      case builder_control::ok:
        if (!writeRebuilt(editor, size, buffer)) break;  // the window stays open
        confirmed = 1;
        Qor$EndEventLoop(window);
        break;
      case builder_control::cancel:
        Qor$EndEventLoop(window);
        break;
      default:
        break;
    }
  }
  return confirmed;
}

uint8_t editDriverString(AscDrvStrBuilder* self, uint32_t size, char* buffer) {
  if (host::registerWindowResource(&kBuilderWindow) != 0) return 0;
  QorWindow* window =
      Qor$pwopen(kBuilderResourceName, kBuilderWindowName, self, &kAscDrvStrBuilderType);
  if (window == nullptr) return 0;
  auto* editor = static_cast<DrvStrTokenizer*>(_calloc(1, sizeof(DrvStrTokenizer)));
  uint8_t confirmed = 0;
  if (editor != nullptr) {
    if (editor->Init() == 0 && DefineBuilderSwitches(editor, self) == 0) {
      editor->Parse(buffer, size);
      confirmed = runWindow(window, editor, size, buffer);
    }
    editor->Kill();
    _free(editor);
  }
  Qor$freewindow(window);
  return confirmed;
}

const char* filePattern(AscDrvStrBuilder*) {
  return kFilePattern;
}
const char* fileTypeName(AscDrvStrBuilder*) {
  return kFileTypeName;
}

constexpr IDRVMETAWINDOW kSlots = {link,        release,     getUsage, supports, editDriverString,
                                   filePattern, fileTypeName};

}  // namespace

const TypeDescription kAscDrvStrBuilderType = {"AscDrvStrBuilder", sizeof(AscDrvStrBuilder),
                                               kBuilderFields,
                                               sizeof kBuilderFields / sizeof kBuilderFields[0]};

AscDrvStrBuilder* NewAscDrvStrBuilder() {
  auto* builder = static_cast<AscDrvStrBuilder*>(Qor$NewMemT(&kAscDrvStrBuilderType));
  if (builder != nullptr) builder->slots = &kSlots;
  return builder;
}
